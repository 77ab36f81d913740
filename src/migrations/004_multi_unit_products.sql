-- Selling units of products; every product without a unit gets its base unit.

CREATE TABLE IF NOT EXISTS product_units (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    product_id INTEGER NOT NULL,
    unit_name TEXT NOT NULL,
    unit_name_en TEXT DEFAULT '',
    barcode TEXT DEFAULT '',
    conversion_factor REAL NOT NULL DEFAULT 1,
    sell_price REAL,
    cost_price REAL,
    is_base_unit INTEGER DEFAULT 0,
    is_default INTEGER DEFAULT 0,
    sort_order INTEGER DEFAULT 0,
    FOREIGN KEY (product_id) REFERENCES products(id) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS idx_product_units_barcode ON product_units(barcode) WHERE barcode != '';
CREATE INDEX IF NOT EXISTS idx_product_units_product ON product_units(product_id);

INSERT INTO product_units
    (product_id, unit_name, unit_name_en, barcode, conversion_factor, sell_price, cost_price,
     is_base_unit, is_default, sort_order)
SELECT
    p.id,
    CASE p.unit
        WHEN 'kg' THEN 'كيلو'
        WHEN 'liter' THEN 'لتر'
        WHEN 'meter' THEN 'متر'
        WHEN 'box' THEN 'علبة'
        WHEN 'pack' THEN 'عبوة'
        ELSE 'حبة'
    END,
    p.unit,
    COALESCE(p.barcode, ''),
    1,
    p.sell_price,
    p.cost_price,
    1,
    1,
    0
FROM products p
WHERE p.id NOT IN (SELECT product_id FROM product_units);
