-- Indexes for the customers, returns and invoice history screens on a busy shop's year of data.
-- The sale's own stock-log rows of an invoice (the factor of a returned unit).
CREATE INDEX IF NOT EXISTS idx_stock_log_reference ON stock_log(reference_type, reference_id);
-- What was already returned of an invoice.
CREATE INDEX IF NOT EXISTS idx_returns_invoice ON returns(invoice_id);
-- A customer's last invoices, found by the name the sale recorded.
CREATE INDEX IF NOT EXISTS idx_invoices_customer ON invoices(customer_name, created_at);
-- The debtor filter of the customers list, already in its order.
CREATE INDEX IF NOT EXISTS idx_customers_debtors ON customers(total_purchases DESC, id) WHERE balance > 0;
