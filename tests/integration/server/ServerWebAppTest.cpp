// placeholder until the browser test lands
#include <gtest/gtest.h>
