#ifndef SYBCONN_SYBCONNECTION_H
#define SYBCONN_SYBCONNECTION_H

// The database access library over DB-Library: connection, result set, column
// types, message listeners and utilities.

#include "DefaultMessageListener.h"
#include "SybUtils.h"
#include "SybaseConnection.h"
#include "SybaseMessageListener.h"
#include "SybaseResultSet.h"
#include "SybaseStatus.h"
#include "SybaseType.h"

#endif
