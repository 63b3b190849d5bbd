-- The tables of the extension range maintenance, one DDL for SQLite and PostgreSQL.
-- It may be run again on a database that has them: it only adds what is missing.
-- The column order of extranges is part of the contract: rows are inserted by position.

CREATE TABLE IF NOT EXISTS site (
    siteid  SMALLINT,
    sitenm1 CHAR(20)
);

CREATE INDEX IF NOT EXISTS site_siteid ON site (siteid);

CREATE TABLE IF NOT EXISTS extranges (
    siteid   SMALLINT,
    lorange  INTEGER,
    hirange  INTEGER,
    code1    CHAR(3),
    code2    CHAR(2),
    codedesc CHAR(20)
);

CREATE INDEX IF NOT EXISTS extranges_site_lorange ON extranges (siteid, lorange);

-- One row per save of the editor, per import and per revert: who replaced a
-- site's ranges, when, how many rows there were before and after, and the
-- save's id, which its rows in extranges_change carry. A table made before
-- save_id lacks it, and its saves have no id; add the column once with
--   ALTER TABLE extranges_audit ADD COLUMN save_id INTEGER;
-- (one statement for every engine: SQLite has no ADD COLUMN IF NOT EXISTS).
CREATE TABLE IF NOT EXISTS extranges_audit (
    siteid      SMALLINT,
    saved_at    TIMESTAMP WITH TIME ZONE,
    saved_by    VARCHAR(80),
    rows_before INTEGER,
    rows_after  INTEGER,
    source      CHAR(6),
    save_id     INTEGER
);

CREATE INDEX IF NOT EXISTS extranges_audit_site ON extranges_audit (siteid, saved_at);

-- The rows each save removed (sign '-') and added ('+'), as multisets of the
-- rows stored before it: what history --changes shows and revert takes back.
-- The column order is part of the contract: rows are inserted by position.
CREATE TABLE IF NOT EXISTS extranges_change (
    save_id  INTEGER,
    siteid   SMALLINT,
    sign     CHAR(1),
    lorange  INTEGER,
    hirange  INTEGER,
    code1    CHAR(3),
    code2    CHAR(2),
    codedesc CHAR(20)
);

CREATE INDEX IF NOT EXISTS extranges_change_save ON extranges_change (siteid, save_id);
