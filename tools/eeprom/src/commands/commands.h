// Each command's two functions, one file each under commands/.
#pragma once

#include "command.h"

namespace tolvenor::eeprom {

int run_scan(Context &c);
int run_read(Context &c);
int run_verify(Context &c);
int run_write(Context &c);
int run_erase(Context &c);
int run_test(Context &c);
double plan_of_scan(const Options &o, const BoardModel &m, std::string &what);
double plan_of_read(const Options &o, const BoardModel &m, std::string &what);
double plan_of_write(const Options &o, const BoardModel &m, std::string &what);
double plan_of_erase(const Options &o, const BoardModel &m, std::string &what);
double plan_of_test(const Options &o, const BoardModel &m, std::string &what);

// Every command looks for its chip first: a bank with none costs one dump of
// one byte, not a job's worth of failures. False (after saying so) when absent.
bool chip_answers(Context &c, int bank, const char *nothing_done);

// Shared by the commands' texts.
std::string addresses(const std::vector<unsigned> &list, std::size_t max = 12);
void print_mismatches(std::FILE *to, const std::vector<Mismatch> &m, const char *what);
std::string fmt_seconds(double s);
// The command line that writes `file` back to `bank` over the same connection.
std::string restore_command(const Options &o, int bank, const std::string &file);
Range range_of(const Image &img);
Cells cells_of(const Image &img);

} // namespace tolvenor::eeprom
