-- Reports sum expenses and returns by the time they were made.
CREATE INDEX IF NOT EXISTS idx_expenses_created_at ON expenses(created_at);
CREATE INDEX IF NOT EXISTS idx_returns_created_at ON returns(created_at);
