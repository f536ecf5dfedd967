// SPDX-License-Identifier: MIT
// The tools' write_all (tools/common/descriptor.h), by the name the host's
// files call it.
#pragma once

#include "descriptor.h"

namespace cgihost {
using cgitools::write_all;
} // namespace cgihost
