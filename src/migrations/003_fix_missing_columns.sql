-- The activity timeline.

CREATE TABLE IF NOT EXISTS activity_log (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    action TEXT NOT NULL,
    details TEXT DEFAULT '',
    entity_type TEXT DEFAULT '',
    entity_id INTEGER,
    user_id INTEGER,
    created_at TEXT DEFAULT (datetime('now'))
);
