-- A received change set aside keeps the code of its reason beside the English text, so that the
-- interface says the reason in the shop's language and tells a change set aside by design (another
-- till's administrator) from one that failed. Rows stored before take the code their text names;
-- a text not known here keeps no code and is shown as it is.

ALTER TABLE sync_failed ADD COLUMN reason TEXT;

UPDATE sync_failed SET reason = CASE
    WHEN error LIKE '%: a PIN arrives only in its salted stored form' THEN 'pin-not-salted'
    WHEN error LIKE '%: a received change may not add an administrator' THEN 'new-administrator'
    WHEN error LIKE '%: a received change may not make a user an active administrator' THEN 'raise-to-administrator'
    WHEN error LIKE '%: an administrator''s PIN is changed only on the till itself' THEN 'administrator-pin'
    WHEN error LIKE '%: a received change may not leave this till without an active administrator' THEN 'keep-an-administrator'
    WHEN error = 'an earlier change of the same row was set aside' THEN 'earlier-set-aside'
    WHEN error = 'waiting for an earlier change of the same row' THEN 'waiting'
    WHEN error LIKE '% names a row not held here (%' THEN 'missing-parent'
    WHEN error LIKE '%: unknown action %' OR error LIKE '%: its data must be an object of columns'
      OR error LIKE '% must be %, not %' OR error LIKE '% is longer than the 64 MB one value may hold' THEN 'malformed'
    WHEN error LIKE '%constraint failed%' THEN 'database'
END
WHERE reason IS NULL;
