-- Product sales summed per local calendar month, so that a month of product analytics is read a page
-- at a time from an index instead of grouping the month's invoice lines. Derived data: kept by the
-- triggers below from the lines of completed invoices, never backed up, synchronised or restored
-- (a restore fills it again from the restored lines).
--
-- Sums are whole millionths (a line's value rounded once to 1e-6), so that adding and taking away a
-- line returns a sum exactly to what it was, and a month read here gives the very numbers, and so
-- the very order, of the same figures summed from the lines (reportData.ts sums lines the same way).

-- One row per month, product and the name it was sold under. A line without product (deleted)
-- has product_key -1, which sorts where its empty product id sorts: before every product.
CREATE TABLE IF NOT EXISTS sales_by_product_month (
    month TEXT NOT NULL,
    product_key INTEGER NOT NULL,
    product_name TEXT NOT NULL,
    sold_u INTEGER NOT NULL DEFAULT 0,
    revenue_u INTEGER NOT NULL DEFAULT 0,
    profit_u INTEGER NOT NULL DEFAULT 0,
    cost_u INTEGER NOT NULL DEFAULT 0,
    -- Invoices with such a line, and the lines.
    sell_count INTEGER NOT NULL DEFAULT 0,
    lines INTEGER NOT NULL DEFAULT 0,
    -- Stored: SQLite 3.40 computes a virtual column wrongly when the row is found through an index
    -- on other generated columns (the margin read as 0 in the order by profit).
    total_sold REAL GENERATED ALWAYS AS (sold_u / 1000000.0) STORED,
    total_revenue REAL GENERATED ALWAYS AS (revenue_u / 1000000.0) STORED,
    total_profit REAL GENERATED ALWAYS AS (profit_u / 1000000.0) STORED,
    total_cost REAL GENERATED ALWAYS AS (cost_u / 1000000.0) STORED,
    -- To nine decimals, so that equal ratios of different sums (6.25 of 16.75, 7.5 of 20.1) are equal.
    margin REAL GENERATED ALWAYS AS (
        round(CASE WHEN revenue_u > 0 THEN (profit_u / 1000000.0) / (revenue_u / 1000000.0) * 100 ELSE 0.0 END, 9)) STORED,
    PRIMARY KEY (month, product_key, product_name)
) WITHOUT ROWID;

-- A month's rows in each order of the analytics list (ties by revenue, then product and name).
CREATE INDEX IF NOT EXISTS idx_sales_by_product_month_revenue
    ON sales_by_product_month(month, total_revenue DESC, product_key, product_name);
CREATE INDEX IF NOT EXISTS idx_sales_by_product_month_profit
    ON sales_by_product_month(month, total_profit DESC, total_revenue DESC, product_key, product_name);
CREATE INDEX IF NOT EXISTS idx_sales_by_product_month_sold
    ON sales_by_product_month(month, total_sold DESC, total_revenue DESC, product_key, product_name);
CREATE INDEX IF NOT EXISTS idx_sales_by_product_month_margin
    ON sales_by_product_month(month, margin DESC, total_revenue DESC, product_key, product_name);

-- Completed invoices by time (status too, so that counting them reads the index alone): whether a
-- period holds the invoices a month's rows were summed from.
CREATE INDEX IF NOT EXISTS idx_invoices_completed_created_at ON invoices(created_at, status) WHERE status = 'completed';

-- One row per month: its completed invoices (how many and the sum of their ids, which tells
-- whether a period holds the same invoices), its rows above, its lines and their sums.
CREATE TABLE IF NOT EXISTS sales_month_totals (
    month TEXT PRIMARY KEY,
    invoices INTEGER NOT NULL DEFAULT 0,
    invoice_ids INTEGER NOT NULL DEFAULT 0,
    products INTEGER NOT NULL DEFAULT 0,
    lines INTEGER NOT NULL DEFAULT 0,
    sold_u INTEGER NOT NULL DEFAULT 0,
    revenue_u INTEGER NOT NULL DEFAULT 0,
    profit_u INTEGER NOT NULL DEFAULT 0
) WITHOUT ROWID;

-- While it holds a row (a restore putting back invoices and lines), the triggers stand still; the
-- tables are filled again from the sources below afterwards.
CREATE TABLE IF NOT EXISTS derived_paused (reason TEXT);

-- The tables' contents computed from scratch. Lines are summed per invoice first, so that each
-- group of an invoice counts that invoice once (cheaper than counting distinct invoices).
CREATE VIEW IF NOT EXISTS sales_by_product_month_source AS
SELECT month, product_key, product_name, SUM(sold_u) AS sold_u, SUM(revenue_u) AS revenue_u, SUM(profit_u) AS profit_u,
       SUM(cost_u) AS cost_u, COUNT(*) AS sell_count, SUM(lines) AS lines
FROM (
    SELECT COALESCE(strftime('%Y-%m', i.created_at, 'localtime'), '') AS month,
           COALESCE(ii.product_id, -1) AS product_key,
           ii.product_name AS product_name,
           SUM(CAST(round(ii.quantity * 1000000) AS INTEGER)) AS sold_u,
           SUM(CAST(round(ii.total * 1000000) AS INTEGER)) AS revenue_u,
           SUM(CAST(round(COALESCE(ii.profit, 0) * 1000000) AS INTEGER)) AS profit_u,
           SUM(CAST(round(COALESCE(ii.cost_price, 0) * ii.quantity * 1000000) AS INTEGER)) AS cost_u,
           COUNT(*) AS lines
    FROM invoices i JOIN invoice_items ii ON ii.invoice_id = i.id
    WHERE i.status = 'completed'
    GROUP BY ii.invoice_id, 2, 3
)
GROUP BY 1, 2, 3;

CREATE VIEW IF NOT EXISTS sales_month_totals_source AS
SELECT month, SUM(invoices) AS invoices, SUM(invoice_ids) AS invoice_ids, SUM(products) AS products, SUM(lines) AS lines,
       SUM(sold_u) AS sold_u, SUM(revenue_u) AS revenue_u, SUM(profit_u) AS profit_u
FROM (
    SELECT COALESCE(strftime('%Y-%m', created_at, 'localtime'), '') AS month, COUNT(*) AS invoices, SUM(id) AS invoice_ids,
           0 AS products, 0 AS lines, 0 AS sold_u, 0 AS revenue_u, 0 AS profit_u
    FROM invoices WHERE status = 'completed' GROUP BY 1
    UNION ALL
    SELECT month, 0, 0, COUNT(*), SUM(lines), SUM(sold_u), SUM(revenue_u), SUM(profit_u)
    FROM sales_by_product_month GROUP BY month
)
GROUP BY month;

INSERT INTO sales_by_product_month (month, product_key, product_name, sold_u, revenue_u, profit_u, cost_u, sell_count, lines)
SELECT * FROM sales_by_product_month_source;
INSERT INTO sales_month_totals SELECT * FROM sales_month_totals_source;

-- ------------------------------------------------------------------ the month's totals follow its rows

CREATE TRIGGER IF NOT EXISTS trg_sales_by_product_month_ins AFTER INSERT ON sales_by_product_month
WHEN NOT EXISTS (SELECT 1 FROM derived_paused)
BEGIN
    INSERT INTO sales_month_totals (month, products, lines, sold_u, revenue_u, profit_u)
    VALUES (NEW.month, 1, NEW.lines, NEW.sold_u, NEW.revenue_u, NEW.profit_u)
    ON CONFLICT (month) DO UPDATE SET products = products + 1, lines = lines + excluded.lines,
        sold_u = sold_u + excluded.sold_u, revenue_u = revenue_u + excluded.revenue_u, profit_u = profit_u + excluded.profit_u;
END;

CREATE TRIGGER IF NOT EXISTS trg_sales_by_product_month_upd AFTER UPDATE ON sales_by_product_month
WHEN NOT EXISTS (SELECT 1 FROM derived_paused)
BEGIN
    UPDATE sales_month_totals SET lines = lines - OLD.lines, sold_u = sold_u - OLD.sold_u,
        revenue_u = revenue_u - OLD.revenue_u, profit_u = profit_u - OLD.profit_u
    WHERE month = OLD.month;
    UPDATE sales_month_totals SET lines = lines + NEW.lines, sold_u = sold_u + NEW.sold_u,
        revenue_u = revenue_u + NEW.revenue_u, profit_u = profit_u + NEW.profit_u
    WHERE month = NEW.month;
END;

CREATE TRIGGER IF NOT EXISTS trg_sales_by_product_month_del AFTER DELETE ON sales_by_product_month
WHEN NOT EXISTS (SELECT 1 FROM derived_paused)
BEGIN
    UPDATE sales_month_totals SET products = products - 1, lines = lines - OLD.lines, sold_u = sold_u - OLD.sold_u,
        revenue_u = revenue_u - OLD.revenue_u, profit_u = profit_u - OLD.profit_u
    WHERE month = OLD.month;
END;

-- ------------------------------------------------------------------ changes, each written once

-- A line added (sign 1) to or taken away (sign -1) from its month's row. It counts its invoice when
-- no other line of that invoice has the same product and name; lines of an invoice that is not
-- completed (or no longer there) count nowhere. Only written to, by the triggers below.
CREATE VIEW IF NOT EXISTS sales_line_change AS
SELECT 0 AS sign, id AS line_id, invoice_id, product_id, product_name, quantity, total, profit, cost_price
FROM invoice_items WHERE 0;

CREATE TRIGGER IF NOT EXISTS trg_sales_line_change INSTEAD OF INSERT ON sales_line_change
BEGIN
    INSERT INTO sales_by_product_month (month, product_key, product_name, sold_u, revenue_u, profit_u, cost_u, sell_count, lines)
    SELECT COALESCE(strftime('%Y-%m', i.created_at, 'localtime'), ''), COALESCE(NEW.product_id, -1), NEW.product_name,
           NEW.sign * CAST(round(NEW.quantity * 1000000) AS INTEGER),
           NEW.sign * CAST(round(NEW.total * 1000000) AS INTEGER),
           NEW.sign * CAST(round(COALESCE(NEW.profit, 0) * 1000000) AS INTEGER),
           NEW.sign * CAST(round(COALESCE(NEW.cost_price, 0) * NEW.quantity * 1000000) AS INTEGER),
           NEW.sign * NOT EXISTS (SELECT 1 FROM invoice_items o WHERE o.invoice_id = NEW.invoice_id AND o.id <> NEW.line_id
                                  AND o.product_id IS NEW.product_id AND o.product_name = NEW.product_name),
           NEW.sign
    FROM invoices i WHERE i.id = NEW.invoice_id AND i.status = 'completed'
    ON CONFLICT (month, product_key, product_name) DO UPDATE SET
        sold_u = sold_u + excluded.sold_u, revenue_u = revenue_u + excluded.revenue_u, profit_u = profit_u + excluded.profit_u,
        cost_u = cost_u + excluded.cost_u, sell_count = sell_count + excluded.sell_count, lines = lines + excluded.lines;
    DELETE FROM sales_by_product_month
    WHERE month = (SELECT COALESCE(strftime('%Y-%m', i.created_at, 'localtime'), '') FROM invoices i
                   WHERE i.id = NEW.invoice_id AND i.status = 'completed')
      AND product_key = COALESCE(NEW.product_id, -1) AND product_name = NEW.product_name AND lines <= 0;
END;

-- A completed invoice with all its lines added (sign 1) to or taken away (sign -1) from the month
-- of its time: each product and name of it counts the invoice once.
CREATE VIEW IF NOT EXISTS sales_invoice_change AS
SELECT 0 AS sign, id AS invoice_id, created_at FROM invoices WHERE 0;

CREATE TRIGGER IF NOT EXISTS trg_sales_invoice_change INSTEAD OF INSERT ON sales_invoice_change
BEGIN
    INSERT INTO sales_month_totals (month, invoices, invoice_ids)
    VALUES (COALESCE(strftime('%Y-%m', NEW.created_at, 'localtime'), ''), NEW.sign, NEW.sign * NEW.invoice_id)
    ON CONFLICT (month) DO UPDATE SET invoices = invoices + excluded.invoices, invoice_ids = invoice_ids + excluded.invoice_ids;
    INSERT INTO sales_by_product_month (month, product_key, product_name, sold_u, revenue_u, profit_u, cost_u, sell_count, lines)
    SELECT COALESCE(strftime('%Y-%m', NEW.created_at, 'localtime'), ''), COALESCE(product_id, -1), product_name,
           NEW.sign * SUM(CAST(round(quantity * 1000000) AS INTEGER)),
           NEW.sign * SUM(CAST(round(total * 1000000) AS INTEGER)),
           NEW.sign * SUM(CAST(round(COALESCE(profit, 0) * 1000000) AS INTEGER)),
           NEW.sign * SUM(CAST(round(COALESCE(cost_price, 0) * quantity * 1000000) AS INTEGER)),
           NEW.sign, NEW.sign * COUNT(*)
    FROM invoice_items WHERE invoice_id = NEW.invoice_id GROUP BY 2, 3
    ON CONFLICT (month, product_key, product_name) DO UPDATE SET
        sold_u = sold_u + excluded.sold_u, revenue_u = revenue_u + excluded.revenue_u, profit_u = profit_u + excluded.profit_u,
        cost_u = cost_u + excluded.cost_u, sell_count = sell_count + excluded.sell_count, lines = lines + excluded.lines;
    DELETE FROM sales_by_product_month
    WHERE month = COALESCE(strftime('%Y-%m', NEW.created_at, 'localtime'), '') AND lines <= 0
      AND (product_key, product_name) IN (SELECT COALESCE(product_id, -1), product_name FROM invoice_items WHERE invoice_id = NEW.invoice_id);
END;

-- ------------------------------------------------------------------ invoice lines

CREATE TRIGGER IF NOT EXISTS trg_sales_summary_item_ins AFTER INSERT ON invoice_items
WHEN NOT EXISTS (SELECT 1 FROM derived_paused)
BEGIN
    INSERT INTO sales_line_change
    VALUES (1, NEW.id, NEW.invoice_id, NEW.product_id, NEW.product_name, NEW.quantity, NEW.total, NEW.profit, NEW.cost_price);
END;

-- Lines removed with their invoice find no invoice: its own trigger has taken them away already.
CREATE TRIGGER IF NOT EXISTS trg_sales_summary_item_del AFTER DELETE ON invoice_items
WHEN NOT EXISTS (SELECT 1 FROM derived_paused)
BEGIN
    INSERT INTO sales_line_change
    VALUES (-1, OLD.id, OLD.invoice_id, OLD.product_id, OLD.product_name, OLD.quantity, OLD.total, OLD.profit, OLD.cost_price);
END;

-- A changed line: the old one taken away, the new one added (a product deleted sets its lines'
-- product to empty, which moves them to the rows of lines without product).
CREATE TRIGGER IF NOT EXISTS trg_sales_summary_item_upd
AFTER UPDATE OF invoice_id, product_id, product_name, quantity, cost_price, total, profit ON invoice_items
WHEN NOT EXISTS (SELECT 1 FROM derived_paused)
BEGIN
    INSERT INTO sales_line_change
    VALUES (-1, OLD.id, OLD.invoice_id, OLD.product_id, OLD.product_name, OLD.quantity, OLD.total, OLD.profit, OLD.cost_price);
    INSERT INTO sales_line_change
    VALUES (1, NEW.id, NEW.invoice_id, NEW.product_id, NEW.product_name, NEW.quantity, NEW.total, NEW.profit, NEW.cost_price);
END;

-- ------------------------------------------------------------------ invoices

-- A completed invoice counts in its month, with lines already stored for it (if any).
CREATE TRIGGER IF NOT EXISTS trg_sales_summary_invoice_ins AFTER INSERT ON invoices
WHEN NEW.status = 'completed' AND NOT EXISTS (SELECT 1 FROM derived_paused)
BEGIN
    INSERT INTO sales_invoice_change VALUES (1, NEW.id, NEW.created_at);
END;

-- An invoice that stops being completed, or moves in time, leaves the month it was in; one that
-- is (or stays) completed goes into the month it is now in.
CREATE TRIGGER IF NOT EXISTS trg_sales_summary_invoice_upd AFTER UPDATE OF status, created_at ON invoices
WHEN (OLD.status = 'completed' OR NEW.status = 'completed')
     AND (OLD.status IS NOT NEW.status OR OLD.created_at IS NOT NEW.created_at)
     AND NOT EXISTS (SELECT 1 FROM derived_paused)
BEGIN
    INSERT INTO sales_invoice_change SELECT -1, OLD.id, OLD.created_at WHERE OLD.status = 'completed';
    INSERT INTO sales_invoice_change SELECT 1, NEW.id, NEW.created_at WHERE NEW.status = 'completed';
END;

-- An invoice removed takes its lines away before they go with it.
CREATE TRIGGER IF NOT EXISTS trg_sales_summary_invoice_del BEFORE DELETE ON invoices
WHEN OLD.status = 'completed' AND NOT EXISTS (SELECT 1 FROM derived_paused)
BEGIN
    INSERT INTO sales_invoice_change VALUES (-1, OLD.id, OLD.created_at);
END;
