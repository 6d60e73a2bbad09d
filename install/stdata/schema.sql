-- The schema of a new database (version 144). The build makes ref.db from this
-- file and ref_rows.sql; custom field columns ("custom" + field id) are added to
-- spendings and useruse at run time.
-- AUTOINCREMENT where a reused id would hand a deleted item's leftovers (locked
-- weeks, last used values, note authorship, grants) to a new one.

CREATE TABLE configs(name TEXT NOT NULL, value TEXT);

CREATE TABLE accessors(id INTEGER PRIMARY KEY AUTOINCREMENT, type INTEGER NOT NULL DEFAULT 1);

CREATE TABLE users(id INTEGER PRIMARY KEY AUTOINCREMENT, usr TEXT NOT NULL, pwd TEXT NOT NULL DEFAULT '',
  name TEXT NOT NULL DEFAULT '', accessor INTEGER NOT NULL, manager INTEGER NOT NULL,
  email TEXT NOT NULL DEFAULT '', enabled INTEGER NOT NULL DEFAULT 1, notdel INTEGER NOT NULL DEFAULT 0);
CREATE UNIQUE INDEX users_usr ON users(usr);
CREATE INDEX users_manager ON users(manager);

CREATE TABLE groups(id INTEGER PRIMARY KEY AUTOINCREMENT, accessor INTEGER NOT NULL,
  name TEXT NOT NULL DEFAULT '', manager INTEGER NOT NULL);
CREATE INDEX groups_accessor ON groups(accessor);

CREATE TABLE groupmembers(id INTEGER PRIMARY KEY, groupacc INTEGER NOT NULL, memberacc INTEGER NOT NULL);
CREATE INDEX groupmembers_member ON groupmembers(memberacc);
CREATE INDEX groupmembers_group ON groupmembers(groupacc, memberacc);

CREATE TABLE sysaccess(id INTEGER PRIMARY KEY AUTOINCREMENT, part INTEGER NOT NULL, rights INTEGER NOT NULL,
  accessor INTEGER NOT NULL, notdel INTEGER NOT NULL DEFAULT 0);

CREATE TABLE projects(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL DEFAULT '', super INTEGER NOT NULL,
  manager INTEGER NOT NULL, permoverride INTEGER NOT NULL DEFAULT 0, enabled INTEGER NOT NULL DEFAULT 1,
  descr TEXT DEFAULT '', status INTEGER DEFAULT 2, progress INTEGER DEFAULT 0, priority INTEGER DEFAULT 0,
  due_date REAL, work REAL DEFAULT 0, timespent REAL NOT NULL DEFAULT 0, expenses REAL NOT NULL DEFAULT 0,
  code TEXT DEFAULT '');
CREATE INDEX projects_super ON projects(super);

CREATE TABLE projectaccess(id INTEGER PRIMARY KEY AUTOINCREMENT, project INTEGER NOT NULL,
  accessor INTEGER NOT NULL, rights INTEGER NOT NULL, applysub INTEGER NOT NULL DEFAULT 0);
CREATE INDEX projectaccess_project ON projectaccess(project);
CREATE INDEX projectaccess_accessor ON projectaccess(accessor);

CREATE TABLE projectnotes(id INTEGER PRIMARY KEY AUTOINCREMENT, project INTEGER NOT NULL, user INTEGER NOT NULL,
  date REAL, content TEXT DEFAULT '', edituser INTEGER, edited REAL);
CREATE INDEX projectnotes_project ON projectnotes(project);

CREATE TABLE logfields(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL DEFAULT '',
  datatype INTEGER NOT NULL, spendingtype INTEGER NOT NULL, enabled INTEGER NOT NULL DEFAULT 1,
  required INTEGER NOT NULL DEFAULT 0);

-- A new field's root category is inserted without a cost factor: 1 leaves costs unchanged.
CREATE TABLE categories(id INTEGER PRIMARY KEY AUTOINCREMENT, field INTEGER NOT NULL, supercat INTEGER NOT NULL,
  name TEXT NOT NULL DEFAULT '', costf REAL DEFAULT 1, enabled INTEGER NOT NULL DEFAULT 1, manager INTEGER);
CREATE INDEX categories_field ON categories(field);

CREATE TABLE spendings(id INTEGER PRIMARY KEY AUTOINCREMENT, project INTEGER NOT NULL, date REAL NOT NULL,
  amount REAL NOT NULL, user INTEGER NOT NULL, sheetstate INTEGER NOT NULL DEFAULT 0,
  spendingtype INTEGER NOT NULL, planning INTEGER NOT NULL DEFAULT 0);
CREATE INDEX spendings_user_date ON spendings(user, date);
CREATE INDEX spendings_project ON spendings(project);
-- A period of a project subtree (lists and statistics of a project): without
-- it the planner reads every entry the subtree ever had.
CREATE INDEX spendings_project_date ON spendings(project, date);
-- Period filters over every user's entries (lists of a month, statistics of a year).
CREATE INDEX spendings_date ON spendings(date);

CREATE TABLE spendingsheets(id INTEGER PRIMARY KEY AUTOINCREMENT, date REAL NOT NULL, user INTEGER NOT NULL,
  state INTEGER NOT NULL DEFAULT 0, note TEXT DEFAULT '', changed REAL, email NUMERIC DEFAULT 0, emaildate REAL);
CREATE UNIQUE INDEX spendingsheets_user_date ON spendingsheets(user, date);

CREATE TABLE useruse(userid INTEGER PRIMARY KEY, project INTEGER);

CREATE TABLE emailqueue(id INTEGER PRIMARY KEY,subject TEXT,content TEXT,addressees TEXT,date REAL);

-- Counts the changes of the project tree and its grants (not of the running
-- totals), so a connection may keep the tree it loaded while this number
-- stays the same.
CREATE TABLE treeversion(n INTEGER NOT NULL);
INSERT INTO treeversion(n) VALUES(0);
CREATE TRIGGER treeversion_project_insert AFTER INSERT ON projects BEGIN UPDATE treeversion SET n=n+1; END;
CREATE TRIGGER treeversion_project_delete AFTER DELETE ON projects BEGIN UPDATE treeversion SET n=n+1; END;
CREATE TRIGGER treeversion_project_update AFTER UPDATE OF id, name, super, manager, permoverride, enabled ON projects
  BEGIN UPDATE treeversion SET n=n+1; END;
CREATE TRIGGER treeversion_grant_insert AFTER INSERT ON projectaccess BEGIN UPDATE treeversion SET n=n+1; END;
CREATE TRIGGER treeversion_grant_delete AFTER DELETE ON projectaccess BEGIN UPDATE treeversion SET n=n+1; END;
CREATE TRIGGER treeversion_grant_update AFTER UPDATE ON projectaccess BEGIN UPDATE treeversion SET n=n+1; END;
