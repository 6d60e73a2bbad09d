#pragma once
// Running the in-process scenarios: the context they work on, and one timed
// run of a scenario on pooled connections from its threads.
#include "bench_measure.h"
#include "bench_scenarios.h"

class QuillbookDbPool;

// The admin, every user with a project it books on, the top-level projects
// and the last whole month, read from the database of the pool.
BenchContext LoadContext(QuillbookDbPool& pool, const BenchFacts& facts);
BenchResult RunInProcess(BenchContext& context, const InProcessScenario& scenario);
