#pragma once
#include <string>

// The folder of the running program file, ending with "/" (from /proc/self/exe).
std::string ProgramDir();

// ProgramDir() + "../data/": where "config.ini" and the data of both programs live.
std::string DefaultDataDir();
// The same beside another program folder (ending with "/").
std::string DataDirBeside(const std::string& programDir);
