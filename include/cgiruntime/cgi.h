// SPDX-License-Identifier: MIT
/* Everything a handler author needs. */
#ifndef CGIRUNTIME_CGI_H
#define CGIRUNTIME_CGI_H

#include "codec.h"
#include "dispatch.h"
#include "form.h"
#include "host.h"
#include "host_contract.h"
#include "response.h"
#include "rules.h"
#include "validate.h"
#include "webstyle.h"

#endif
