// Named points where a test may hold the process, to make a fault land at an exact moment (kill
// the process, or its database server, between two steps). Off unless the environment variable
// ZQ_TEST_HOLDS names a folder when the process starts; in production nothing is looked at.
//
// A test arms the point "name" by creating the file <folder>/name. A thread that reaches it
// creates <folder>/name.held and waits until the test removes <folder>/name (two minutes at
// most), then removes name.held and goes on. A point that is not armed costs one stat().
#pragma once

#include <string_view>

namespace service {

void holdPoint(std::string_view name);

}  // namespace service
