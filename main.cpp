/*
 * Passes the arguments to motor_principal, whose result becomes the exit status.
 */
#include "nucleo/principal.h"

int main(int argc, char **argv) { return motor_principal(argc, argv); }
