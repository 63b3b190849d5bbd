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

-- One row per save of the editor and per import: who replaced a site's
-- ranges, when, and how many rows there were before and after.
CREATE TABLE IF NOT EXISTS extranges_audit (
    siteid      SMALLINT,
    saved_at    TIMESTAMP WITH TIME ZONE,
    saved_by    VARCHAR(80),
    rows_before INTEGER,
    rows_after  INTEGER,
    source      CHAR(6)
);

CREATE INDEX IF NOT EXISTS extranges_audit_site ON extranges_audit (siteid, saved_at);
