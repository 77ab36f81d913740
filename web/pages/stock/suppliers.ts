// The supplier register: list and search, save (insert or update), delete and the export columns.
import { getDb } from '../../core/data';
import type { ExportColumn } from '../../core/export';

export interface Supplier extends Record<string, unknown> {
  id: number;
  name: string;
  company: string | null;
  phone: string | null;
  email: string | null;
  address: string | null;
  notes: string | null;
  is_active: number;
  total_orders: number | null;
  created_at: string;
}

export interface SupplierForm {
  name: string;
  company: string;
  phone: string;
  email: string;
  address: string;
  notes: string;
}

export const emptySupplierForm = (): SupplierForm => ({ name: '', company: '', phone: '', email: '', address: '', notes: '' });

export function supplierFormOf(s: Supplier): SupplierForm {
  const text = (v: string | null) => v ?? '';
  return {
    name: s.name,
    company: text(s.company),
    phone: text(s.phone),
    email: text(s.email),
    address: text(s.address),
    notes: text(s.notes),
  };
}

/** Every supplier by name; a search text matches name, phone or company. */
export async function listSuppliers(search = ''): Promise<Supplier[]> {
  const db = await getDb();
  if (!search) return db.select<Supplier>('SELECT * FROM suppliers ORDER BY name');
  return db.select<Supplier>(
    'SELECT * FROM suppliers WHERE name LIKE $1 OR phone LIKE $1 OR company LIKE $1 ORDER BY name',
    [`%${search}%`],
  );
}

/**
 * Inserts the form as a new supplier, or updates the one being edited, with the texts as typed.
 * A name of spaces only saves nothing (false). Editing a supplier that is gone is an error.
 */
export async function saveSupplier(editingId: number | null, form: SupplierForm): Promise<boolean> {
  if (form.name.trim() === '') return false;
  const db = await getDb();
  const values = [form.name, form.phone, form.email, form.address, form.company, form.notes];
  if (editingId !== null) {
    const r = await db.execute(
      'UPDATE suppliers SET name = $1, phone = $2, email = $3, address = $4, company = $5, notes = $6 WHERE id = $7',
      [...values, editingId],
    );
    if (r.rowsAffected === 0) throw new Error('المورد غير موجود');
  } else {
    await db.execute(
      'INSERT INTO suppliers (name, phone, email, address, company, notes) VALUES ($1, $2, $3, $4, $5, $6)',
      values,
    );
  }
  return true;
}

export async function deleteSupplier(id: number): Promise<void> {
  const db = await getDb();
  await db.execute('DELETE FROM suppliers WHERE id = $1', [id]);
}

export const supplierCsvColumns: ExportColumn[] = [
  { key: 'name', label: 'الاسم' },
  { key: 'company', label: 'الشركة' },
  { key: 'phone', label: 'الهاتف' },
  { key: 'email', label: 'البريد' },
  { key: 'address', label: 'العنوان' },
  { key: 'total_orders', label: 'الطلبات' },
  { key: 'purchases', label: 'إجمالي المشتريات', format: () => '0.00' },
];
