-- Low stock is looked up on every dashboard visit: products with a minimum whose stock is at or
-- below it. This index holds only products with a minimum, keyed by how far the stock stands above
-- it, so the count and the list read just the low products instead of the whole table. A query
-- uses it when it states `min_stock > 0` and compares `stock_qty - min_stock` (which is <= 0
-- exactly when stock_qty <= min_stock).
CREATE INDEX IF NOT EXISTS idx_products_low_stock ON products(stock_qty - min_stock) WHERE min_stock > 0;
