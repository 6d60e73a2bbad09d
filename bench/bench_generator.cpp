// The benchmark database generator. Everything the service derives (project
// totals, sheet states) is written consistent with the entries, so the
// consistency check finds nothing to repair.
#include "bench_generator.h"

#include <filesystem>
#include <stdexcept>
#include <vector>

#include "common/clock.h"
#include "common/password_hash.h"
#include "service/db/connection.h"

namespace {

struct TreeNode {
  std::int64_t id;
  std::int64_t parent;  // index into the node list, -1 for a child of the root
  int group;
};

// Day 1 of the date core is a Sunday: 2..6 are Monday to Friday.
bool IsWeekday(std::int64_t day) {
  const std::int64_t weekday = ((day % 7) + 7) % 7;
  return weekday >= 2 && weekday <= 6;
}

void Exec(QuillbookDbConnection& db, const std::string& sql) { db.ExecOrThrow(sql); }

}  // namespace

BenchShape BenchShape::Small() {
  BenchShape shape;
  shape.groups = 2;
  shape.usersPerGroup = 3;
  shape.projects = 40;
  shape.years = 1;
  shape.entriesPerDay = 2;
  return shape;
}

BenchFacts GenerateBenchDatabase(const std::string& path, const std::string& templatePath, const BenchShape& shape,
                                 std::int64_t yesterday) {
  if (std::filesystem::exists(path)) throw std::runtime_error("The database exists already: " + path);
  QuillbookDbConnection db;
  db.templatePath = templatePath;
  db.Open(path);
  if (!db.open) throw std::runtime_error("Cannot create the database " + path);
  db.internal = true;
  BenchRandom random(shape.seed);
  BenchFacts facts;
  facts.path = path;

  Exec(db, "BEGIN IMMEDIATE");
  // The activity list: 100 activities in a two-level category tree with cost factors.
  Exec(db, "INSERT INTO logfields(name,datatype,spendingtype,required,enabled) VALUES('Activity',2,1,0,1)");
  facts.activityField = db.LastInsertRowId();
  const std::string column = "custom" + std::to_string(facts.activityField);
  db.AddColumn("spendings", column, "NUMERIC");
  db.AddColumn("useruse", column, "NUMERIC");
  Exec(db, "INSERT INTO categories(field,name,supercat,enabled,manager) VALUES(" + std::to_string(facts.activityField) +
               ",'',0,1,1)");
  const std::int64_t rootCategory = db.LastInsertRowId();
  std::vector<std::int64_t> activities;
  {
    Statement insert(db, "INSERT INTO categories(field,name,supercat,costf,enabled,manager) VALUES(?,?,?,?,1,1)");
    for (int a = 0; a < 10; ++a) {
      insert.Reset();
      insert.BindInt64(1, facts.activityField).BindText(2, "Activity " + std::to_string(a + 1));
      insert.BindInt64(3, rootCategory).BindDouble(4, 1).Execute();
      const std::int64_t parent = db.LastInsertRowId();
      for (int b = 0; b < 10; ++b) {
        insert.Reset();
        insert.BindInt64(1, facts.activityField)
            .BindText(2, "Activity " + std::to_string(a + 1) + "." + std::to_string(b + 1));
        insert.BindInt64(3, parent).BindDouble(4, 0.8 + 0.05 * random.Below(15)).Execute();
        activities.push_back(db.LastInsertRowId());
      }
    }
  }

  // Groups and users: each group's first user manages the others.
  const std::string password = HashPassword("bench");
  std::vector<std::int64_t> userIds;
  std::vector<int> userGroup;
  std::vector<std::int64_t> groupAccessors;
  std::vector<std::int64_t> managerAccessors;
  {
    Statement accessor(db, "INSERT INTO accessors(type) VALUES(1)");
    Statement group(db, "INSERT INTO groups(accessor,name,manager) VALUES(?,?,1)");
    Statement user(db, "INSERT INTO users(accessor,name,usr,pwd,manager,email,enabled,notdel) VALUES(?,?,?,?,?,'',1,0)");
    Statement member(db, "INSERT INTO groupmembers(groupacc,memberacc) VALUES(?,?)");
    int n = 0;
    for (int g = 0; g < shape.groups; ++g) {
      accessor.Reset();
      accessor.Execute();
      const std::int64_t groupAccessor = db.LastInsertRowId();
      groupAccessors.push_back(groupAccessor);
      group.Reset();
      group.BindInt64(1, groupAccessor).BindText(2, "Group " + std::to_string(g + 1)).Execute();
      std::int64_t manager = 1;
      for (int u = 0; u < shape.usersPerGroup; ++u) {
        ++n;
        accessor.Reset();
        accessor.Execute();
        const std::int64_t userAccessor = db.LastInsertRowId();
        user.Reset();
        user.BindInt64(1, userAccessor).BindText(2, "User " + std::to_string(n)).BindText(3, "u" + std::to_string(n));
        user.BindText(4, password).BindInt64(5, manager).Execute();
        const std::int64_t id = db.LastInsertRowId();
        if (u == 0) {
          manager = id;
          managerAccessors.push_back(userAccessor);
        }
        userIds.push_back(id);
        userGroup.push_back(g);
        member.Reset();
        member.BindInt64(1, groupAccessor).BindInt64(2, userAccessor).Execute();
      }
    }
  }
  facts.users = static_cast<std::int64_t>(userIds.size());

  // The project tree: one top-level project per group, then four levels
  // below it, each project under a random project of the level above.
  std::vector<TreeNode> nodes;
  std::vector<std::vector<std::size_t>> subtreeOfGroup(shape.groups);
  {
    const int levels[] = {shape.groups, shape.projects * 3 / 100, shape.projects * 12 / 100,
                          shape.projects * 30 / 100, 0};
    int placed = levels[0] + levels[1] + levels[2] + levels[3];
    const int last = std::max(0, shape.projects - placed);
    Statement insert(db, "INSERT INTO projects(name,super,manager,enabled) VALUES(?,?,1,1)");
    std::size_t levelStart = 0;
    std::size_t levelEnd = 0;
    for (int level = 0; level < 5; ++level) {
      const int count = level == 4 ? last : levels[level];
      for (int i = 0; i < count; ++i) {
        std::int64_t parentIndex = -1;
        int group = i % std::max(1, shape.groups);
        std::int64_t superId = 1;
        if (level > 0) {
          parentIndex = static_cast<std::int64_t>(levelStart + random.Below(static_cast<int>(levelEnd - levelStart)));
          group = nodes[parentIndex].group;
          superId = nodes[parentIndex].id;
        }
        insert.Reset();
        insert.BindText(1, "Project " + std::to_string(level + 1) + "." + std::to_string(i + 1)).BindInt64(2, superId);
        insert.Execute();
        nodes.push_back({db.LastInsertRowId(), parentIndex, group});
        subtreeOfGroup[group].push_back(nodes.size() - 1);
      }
      levelStart = levelEnd;
      levelEnd = nodes.size();
    }
  }
  facts.projects = static_cast<std::int64_t>(nodes.size());
  // Groups book on their own top-level project's subtree; the group's
  // manager reads every entry there.
  {
    Statement grant(db, "INSERT INTO projectaccess(project,accessor,rights,applysub) VALUES(?,?,?,2)");
    for (int g = 0; g < shape.groups; ++g) {
      grant.Reset();
      grant.BindInt64(1, nodes[g].id).BindInt64(2, groupAccessors[g]).BindInt64(3, 0x5).Execute();
      grant.Reset();
      grant.BindInt64(1, nodes[g].id).BindInt64(2, managerAccessors[g]).BindInt64(3, 0x60D).Execute();
    }
  }

  // Each user books mostly on 3 to 6 projects of its group's subtree.
  std::vector<std::vector<std::size_t>> favourites(userIds.size());
  for (std::size_t u = 0; u < userIds.size(); ++u) {
    const auto& pool = subtreeOfGroup[userGroup[u]];
    const int count = 3 + random.Below(4);
    for (int i = 0; i < count; ++i) favourites[u].push_back(pool[random.Below(static_cast<int>(pool.size()))]);
  }

  std::vector<double> timeOf(nodes.size(), 0);
  std::vector<double> costOf(nodes.size(), 0);
  const std::int64_t firstDay = yesterday - 365LL * shape.years - shape.years / 4;
  facts.firstDay = firstDay;
  facts.lastDay = yesterday;
  {
    Statement entry(db, "INSERT INTO spendings(project,date,amount,user,sheetstate,spendingtype,planning," + column +
                            ") VALUES(?,?,?,?,0,?,0,?)");
    for (std::int64_t day = firstDay; day <= yesterday; ++day) {
      if (!IsWeekday(day)) continue;
      for (std::size_t u = 0; u < userIds.size(); ++u) {
        // On average entriesPerDay entries: the whole part, and one more
        // with the chance of the rest.
        const double wanted = shape.entriesPerDay - 1 + 2 * random.Unit();
        int count = static_cast<int>(wanted);
        if (random.Unit() < wanted - count) ++count;
        for (int k = 0; k < count; ++k) {
          const auto& pool = random.Below(10) == 0 ? subtreeOfGroup[userGroup[u]] : favourites[u];
          const std::size_t node = pool[random.Below(static_cast<int>(pool.size()))];
          const double hours = 0.25 * (1 + random.Below(16));
          entry.Reset();
          entry.BindInt64(1, nodes[node].id).BindDouble(2, static_cast<double>(day)).BindDouble(3, hours);
          entry.BindInt64(4, userIds[u]).BindInt64(5, 1).BindInt64(6, activities[random.Below(static_cast<int>(activities.size()))]).Execute();
          timeOf[node] += hours;
          ++facts.timeEntries;
          if (random.Unit() < shape.expenseShare) {
            const double cost = 5 + random.Below(2000) * 0.25;
            entry.Reset();
            entry.BindInt64(1, nodes[node].id).BindDouble(2, static_cast<double>(day)).BindDouble(3, cost);
            entry.BindInt64(4, userIds[u]).BindInt64(5, 2).BindNull(6).Execute();
            costOf[node] += cost;
            ++facts.costEntries;
          }
        }
      }
    }
  }
  // Subtree totals, children before parents (every parent has a lower index).
  double rootTime = 0;
  double rootCost = 0;
  for (std::size_t i = nodes.size(); i-- > 0;) {
    if (nodes[i].parent >= 0) {
      timeOf[nodes[i].parent] += timeOf[i];
      costOf[nodes[i].parent] += costOf[i];
    } else {
      rootTime += timeOf[i];
      rootCost += costOf[i];
    }
  }
  {
    Statement totals(db, "UPDATE projects SET timespent=?, expenses=? WHERE id=?");
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      totals.Reset();
      totals.BindDouble(1, timeOf[i]).BindDouble(2, costOf[i]).BindInt64(3, nodes[i].id).Execute();
    }
    totals.Reset();
    totals.BindDouble(1, rootTime).BindDouble(2, rootCost).BindInt64(3, 1).Execute();
  }
  Exec(db, "UPDATE configs SET value='1' WHERE name='InitDone'");
  Exec(db, "INSERT INTO configs(name,value) SELECT 'InitDone','1' WHERE NOT EXISTS "
           "(SELECT 1 FROM configs WHERE name='InitDone')");
  Exec(db, "COMMIT");
  // No ANALYZE: an installation's database holds no planner statistics (the
  // service never gathers them), and the plans must be measured as they are
  // chosen there.
  // The scenarios start on a database file that holds everything, not on a
  // log of the whole generation waiting for its checkpoint.
  Exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
  return facts;
}

BenchFacts ReadBenchFacts(const std::string& path, const std::string& templatePath) {
  QuillbookDbConnection db;
  db.templatePath = templatePath;
  if (!std::filesystem::exists(path)) throw std::runtime_error("No database at " + path);
  db.Open(path);
  if (!db.open) throw std::runtime_error("Cannot open the database " + path);
  BenchFacts facts;
  facts.path = path;
  facts.timeEntries = db.QueryInt64("SELECT COUNT(*) FROM spendings WHERE spendingtype=1");
  facts.costEntries = db.QueryInt64("SELECT COUNT(*) FROM spendings WHERE spendingtype=2");
  facts.users = db.QueryInt64("SELECT COUNT(*) FROM users");
  facts.projects = db.QueryInt64("SELECT COUNT(*) FROM projects") - 1;
  facts.firstDay = db.QueryInt64("SELECT CAST(MIN(date) AS INTEGER) FROM spendings");
  // Bookings the HTTP scenarios make lie far ahead: the data ends before today.
  facts.lastDay = db.QueryInt64("SELECT CAST(MAX(date) AS INTEGER) FROM spendings WHERE date<" +
                                std::to_string(static_cast<std::int64_t>(AppNow())));
  facts.activityField = db.QueryInt64("SELECT COALESCE(MIN(id),0) FROM logfields WHERE datatype=2 AND enabled=1");
  return facts;
}
