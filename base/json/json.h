// The JSON reader and writer of the project, in one include.
#pragma once

#include "base/json/node.h"
#include "base/json/time.h"
#include "base/json/value.h"
#include "base/json/writer.h"
