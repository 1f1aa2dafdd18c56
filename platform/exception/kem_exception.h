/*
 * kem_exception.h - reports of missing arguments and unusable handles to the
 * host's exception facility. Both calls always return; the caller goes on.
 */
#ifndef KEM_EXCEPTION_H
#define KEM_EXCEPTION_H

#include <stdint.h>

void kem_exception_raise_param_null_ptr(const char* pcArgName, const char* pcFuncName, const char* pcModule);
void kem_exception_raise_interface_err(const char* pcArgName, uint32_t uiValue, const char* pcFuncName,
                                       const char* pcModule);

#endif /* KEM_EXCEPTION_H */
