// The character rules of authorization fields and picked key files: the support library's
// UTF-8 text rules, under the names that code outside this folder still uses.
#pragma once

#include "kestrovan/support/utf8.hpp"

namespace kestrovan::authorizations::text {

using support::count_code_points;
using support::has_control;
using support::has_non_white_space;
using support::is_control;
using support::is_valid_utf8;
using support::is_white_space;
using support::trim_start;

}  // namespace kestrovan::authorizations::text
