#pragma once

// The whole public interface of ccal.
#include "ccal/version.h"
