#pragma once
// Side by side on one machine and one database: this build's service and an
// earlier build's, on the pages every user loads all day. Requests a second
// and the service's CPU time per request, with one user on eight
// keep-alive connections and with eight users on one each.
#include <string>
#include <vector>

// One page as each user asks for it.
struct ComparedPage {
  std::string name;
  std::string path;
  std::vector<std::string> bodies;  // per user, in the order of the logins; none: a GET
};

struct ComparedBuild {
  std::string name;   // "this build", "4339945"
  std::string stage;  // its staged installation tree
};

// Runs every page with both loads on both builds, by turns, rounds times,
// and prints one line per page and load with the best figures of each
// build and the verdict: this build at least as many requests a second and
// no more CPU per request, within noise. users log in with the password
// "bench"; the database is copied for each build.
void CompareBuilds(const ComparedBuild& build, const ComparedBuild& base, const std::string& work,
                   const std::string& database, const std::vector<std::string>& users,
                   const std::vector<ComparedPage>& pages, int seconds, int rounds);
