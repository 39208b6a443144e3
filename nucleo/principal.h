// Program entry: options, start-up in a fixed order, the run and the exit report.
#pragma once
#include <cstdint>

int motor_principal(int argc, char **argv);
