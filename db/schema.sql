-- The tables of the extension range maintenance, one DDL for SQLite and PostgreSQL.
-- The column order of extranges is part of the contract: rows are inserted by position.

CREATE TABLE site (
    siteid  SMALLINT,
    sitenm1 CHAR(20)
);

CREATE INDEX site_siteid ON site (siteid);

CREATE TABLE extranges (
    siteid   SMALLINT,
    lorange  INTEGER,
    hirange  INTEGER,
    code1    CHAR(3),
    code2    CHAR(2),
    codedesc CHAR(20)
);

CREATE INDEX extranges_site_lorange ON extranges (siteid, lorange);
