#pragma once
// The directory layer's late-loaded functions (libldap, liblber, GSSAPI, MIT
// Kerberos, OpenSSL for the certificate check): a library or function that
// cannot be had is a DirectoryError, shown as any failed connection is.
#include "directory/directory_connection.h"
#include "platform/lazy_library.h"

#define TAVIMOR_LAZY_FUNCTION(soname, function) \
    TAVIMOR_LAZY_FUNCTION_THROWING(::tavimor::DirectoryError, soname, function)
