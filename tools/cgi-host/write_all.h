// SPDX-License-Identifier: MIT
// The tools' writing of a whole buffer (tools/common/descriptor.h), by the
// names the host's files call it.
#pragma once

#include "descriptor.h"

namespace cgihost {
using cgitools::pwrite_all;
using cgitools::write_all;
} // namespace cgihost
