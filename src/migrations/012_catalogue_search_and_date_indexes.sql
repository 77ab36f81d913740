-- Product search by a trigram index over the four searched columns, and indexes for the date
-- ranges of the invoice reports.
--
-- products_fts holds its own copy of name_ar, name_en, barcode and sku under the product's id.
-- It only narrows a search down to candidates: every search still applies its LIKE condition to
-- the products row, so the index can never change which rows a search gives.
-- The triggers keep it current on insert and delete, and on updates of the searched columns only,
-- so stock and price changes never touch it.

CREATE VIRTUAL TABLE IF NOT EXISTS products_fts USING fts5(name_ar, name_en, barcode, sku, tokenize = 'trigram');

INSERT INTO products_fts (rowid, name_ar, name_en, barcode, sku)
SELECT id, name_ar, name_en, barcode, sku FROM products;

CREATE TRIGGER IF NOT EXISTS trg_products_fts_ins AFTER INSERT ON products
BEGIN
    INSERT OR REPLACE INTO products_fts (rowid, name_ar, name_en, barcode, sku)
    VALUES (NEW.id, NEW.name_ar, NEW.name_en, NEW.barcode, NEW.sku);
END;

CREATE TRIGGER IF NOT EXISTS trg_products_fts_del AFTER DELETE ON products
BEGIN
    DELETE FROM products_fts WHERE rowid = OLD.id;
END;

CREATE TRIGGER IF NOT EXISTS trg_products_fts_upd AFTER UPDATE OF id, name_ar, name_en, barcode, sku ON products
BEGIN
    DELETE FROM products_fts WHERE rowid = OLD.id;
    INSERT OR REPLACE INTO products_fts (rowid, name_ar, name_en, barcode, sku)
    VALUES (NEW.id, NEW.name_ar, NEW.name_en, NEW.barcode, NEW.sku);
END;

CREATE INDEX IF NOT EXISTS idx_invoices_created_at ON invoices(created_at);
CREATE INDEX IF NOT EXISTS idx_invoice_items_invoice ON invoice_items(invoice_id);
