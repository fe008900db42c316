// A library source that reaches a header above its layer through one of its own headers, and
// the command line's library directly: the layering check must name both chains.
#include "core.h"

#include <CLI/CLI.hpp>
