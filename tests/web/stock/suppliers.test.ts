// The supplier register against a real pos-serve: search fields, saving as typed, deleting.
import { expect, test } from 'vitest';
import type { PosServe } from '../../support/posServe';
import { coreHostForTests } from '../../support/coreHost';
import { sqlOn } from '../../support/sql';
import { buildCsv } from '../../../web/core/export';
import {
  deleteSupplier,
  emptySupplierForm,
  listSuppliers,
  saveSupplier,
  supplierCsvColumns,
  type SupplierForm,
} from '../../../web/pages/stock/suppliers';

let serve: PosServe;
const db = sqlOn(() => serve);

coreHostForTests(async (s) => {
  serve = s;
  const rows: Partial<SupplierForm>[] = [
    { name: 'Nile Foods', company: 'النيل', phone: '0100', email: 'sales@delta.example', address: 'Delta road' },
    { name: 'مورد الدلتا', company: 'Delta Trading', phone: '0122' },
    { name: "O'Brien", phone: '0155', notes: 'x' },
  ];
  for (const r of rows) await saveSupplier(null, { ...emptySupplierForm(), ...r });
});

const names = async (search: string) => (await listSuppliers(search)).map((s) => s.name);

test.each([
  ['', ["Nile Foods", "O'Brien", 'مورد الدلتا']],
  ['delta', ['مورد الدلتا']],
  ['NILE', ['Nile Foods']],
  ['012', ['مورد الدلتا']],
  ["o'b", ["O'Brien"]],
  ['sales@', []],
  ['road', []],
])('the search %j matches name, phone or company only', async (search, expected) => {
  expect(await names(search)).toEqual(expected);
});

test('texts are stored as typed; a name of spaces saves nothing; an edit of a deleted supplier is an error', async () => {
  expect(await saveSupplier(null, { ...emptySupplierForm(), name: '   ' })).toBe(false);
  expect(await saveSupplier(null, { ...emptySupplierForm(), name: '  مسافات  ', phone: ' 0111 ' })).toBe(true);
  const [row] = await db.select<{ id: number; name: string; phone: string; total_orders: number; is_active: number }>(
    "SELECT id, name, phone, total_orders, is_active FROM suppliers WHERE name LIKE '%مسافات%'",
  );
  expect(row).toMatchObject({ name: '  مسافات  ', phone: ' 0111 ', total_orders: 0, is_active: 1 });

  await saveSupplier(row.id, { ...emptySupplierForm(), name: 'معدل', company: 'شركة' });
  expect(await db.select('SELECT name, company, phone FROM suppliers WHERE id = $1', [row.id])).toEqual([
    { name: 'معدل', company: 'شركة', phone: '' },
  ]);
  await deleteSupplier(row.id);
  await expect(saveSupplier(row.id, { ...emptySupplierForm(), name: 'عاد' })).rejects.toThrow('المورد غير موجود');
  expect(await db.select('SELECT id FROM suppliers WHERE id = $1', [row.id])).toEqual([]);
});

test('the export writes the purchases figure as 0.00 and orders as stored', async () => {
  const csv = buildCsv(supplierCsvColumns, await listSuppliers('Nile'));
  expect(csv).toBe(
    '\uFEFF"الاسم","الشركة","الهاتف","البريد","العنوان","الطلبات","إجمالي المشتريات"\n' +
      '"Nile Foods","النيل","0100","sales@delta.example","Delta road","0","0.00"',
  );
});
