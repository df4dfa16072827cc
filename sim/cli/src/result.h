// tolvenor-sim's name for the bench programs' one error convention.
#pragma once

#include "tolvenor/support/result.h"

namespace tolvenor::cli {
using support::Error;
using support::Result;
using support::Status;
} // namespace tolvenor::cli
