// Result lines of guest test programs: "OK name" or "FALLO name", one per check.
// main returns prueba_fin(), so the run ends with exit(number of failures).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void prueba_ok(const char *nombre);
void prueba_fallo(const char *nombre);
// Prints and counts the check; returns the condition.
int prueba_verificar(int condicion, const char *nombre);
// Prints the totals and returns the failure count.
int prueba_fin(void);

#ifdef __cplusplus
}
#endif
