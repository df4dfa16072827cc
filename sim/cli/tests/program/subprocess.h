// The child-process helpers every tier's tests share, under this suite's names.
#pragma once

#include "tolvenor/testing/subprocess.h"

namespace tolvenor::cli::testing {
using tolvenor::testing::read_file;
using tolvenor::testing::Result;
using tolvenor::testing::run;
using tolvenor::testing::Subprocess;
using tolvenor::testing::TempDir;
} // namespace tolvenor::cli::testing
