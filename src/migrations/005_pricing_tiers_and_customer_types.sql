-- Wholesale price tiers on selling units; price type, credit limit and balance of customers.

ALTER TABLE product_units ADD COLUMN wholesale_price REAL;
ALTER TABLE product_units ADD COLUMN half_wholesale_price REAL;
ALTER TABLE customers ADD COLUMN customer_type TEXT DEFAULT 'retail';
ALTER TABLE customers ADD COLUMN credit_limit REAL DEFAULT 0;
ALTER TABLE customers ADD COLUMN balance REAL DEFAULT 0;
