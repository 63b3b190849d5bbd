-- The tables of the extension range maintenance on MariaDB (and MySQL), as
-- schema.sql makes them elsewhere. It may be run again on a database that
-- has them: it only adds what is missing. The column order of extranges is
-- part of the contract: rows are inserted by position. InnoDB, so that a
-- save that fails rolls back (the program refuses tables that cannot);
-- utf8mb4_bin, so that texts compare by their characters as on the other
-- engines, not case-blind.

CREATE TABLE IF NOT EXISTS site (
    siteid  SMALLINT,
    sitenm1 CHAR(20)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin;

CREATE INDEX IF NOT EXISTS site_siteid ON site (siteid);

CREATE TABLE IF NOT EXISTS extranges (
    siteid   SMALLINT,
    lorange  INTEGER,
    hirange  INTEGER,
    code1    CHAR(3),
    code2    CHAR(2),
    codedesc CHAR(20)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin;

CREATE INDEX IF NOT EXISTS extranges_site_lorange ON extranges (siteid, lorange);

-- One row per save of the editor, per import and per revert: who replaced a
-- site's ranges, when (in the server's UTC, shown in the session's time
-- zone), how many rows there were before and after, and the save's id,
-- which its rows in extranges_change carry.
CREATE TABLE IF NOT EXISTS extranges_audit (
    siteid      SMALLINT,
    saved_at    TIMESTAMP(6) NULL DEFAULT NULL,
    saved_by    VARCHAR(80),
    rows_before INTEGER,
    rows_after  INTEGER,
    source      CHAR(6),
    save_id     INTEGER
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin;

-- A table made before save_id gains it here (MariaDB has ADD COLUMN IF NOT EXISTS).
ALTER TABLE extranges_audit ADD COLUMN IF NOT EXISTS save_id INTEGER;

CREATE INDEX IF NOT EXISTS extranges_audit_site ON extranges_audit (siteid, saved_at);

-- The rows each save removed (sign '-') and added ('+'): what history
-- --changes shows and revert takes back. Rows are inserted by position.
CREATE TABLE IF NOT EXISTS extranges_change (
    save_id  INTEGER,
    siteid   SMALLINT,
    sign     CHAR(1),
    lorange  INTEGER,
    hirange  INTEGER,
    code1    CHAR(3),
    code2    CHAR(2),
    codedesc CHAR(20)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin;

CREATE INDEX IF NOT EXISTS extranges_change_save ON extranges_change (siteid, save_id);
