-- Indexes for the stock history and the counting and purchasing documents.
-- Movement lists read the newest rows first, over the whole log or one product's rows.
CREATE INDEX IF NOT EXISTS idx_stock_log_created ON stock_log(created_at);
CREATE INDEX IF NOT EXISTS idx_stock_log_product ON stock_log(product_id, created_at);
-- A stocktake's items are read in name order and posted by stocktake; a product's delete checks its items.
CREATE INDEX IF NOT EXISTS idx_stocktake_items_stocktake ON stocktake_items(stocktake_id, product_name);
CREATE INDEX IF NOT EXISTS idx_stocktake_items_product ON stocktake_items(product_id);
-- An order's lines are read and received by order; a product's delete checks its order lines.
CREATE INDEX IF NOT EXISTS idx_purchase_order_items_po ON purchase_order_items(po_id);
CREATE INDEX IF NOT EXISTS idx_purchase_order_items_product ON purchase_order_items(product_id);
