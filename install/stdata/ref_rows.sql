-- The fixed rows of a new database. The passwords of the two default accounts
-- are stored as hashes by the generator (the empty pwd below never logs in).

INSERT INTO configs(name, value) VALUES('Version', '144');

INSERT INTO accessors(id, type) VALUES(1, 1);
INSERT INTO accessors(id, type) VALUES(2, 1);

-- The protected super administrator (its own manager, so the lists show it)
-- and the default user account.
INSERT INTO users(id, usr, pwd, name, accessor, manager, email, enabled, notdel)
  VALUES(1, 'admin', '', 'Administrator', 1, 1, '', 1, 1);
INSERT INTO users(id, usr, pwd, name, accessor, manager, email, enabled, notdel)
  VALUES(2, 'user1', '', 'User 1', 2, 1, '', 1, 0);

-- Fixed grant: full administration for the super administrator; it can be
-- neither changed nor deleted, so the system cannot be locked out.
INSERT INTO sysaccess(id, part, rights, accessor, notdel) VALUES(1, 1, 32, 1, 1);

-- The root project, managed by the super administrator.
INSERT INTO projects(id, name, super, manager, permoverride, enabled, descr, status, progress, priority,
  due_date, work, timespent, expenses, code)
  VALUES(1, 'Projects', 0, 1, 0, 1, '', 2, 0, 0, NULL, 0, 0, 0, '');

-- The default user may see the projects and book its own time on them.
INSERT INTO projectaccess(id, project, accessor, rights, applysub) VALUES(1, 1, 2, 4, 1);
