/// \file HalvernExport.h
/// \brief The export macro of the Halvern library's classes.
#ifndef HALVERN_EXPORT_H
#define HALVERN_EXPORT_H

#include <QtCore/QtGlobal>

/// Marks what the library exports (and a host imports).
#if defined(HALVERN_BUILDING_LIBRARY)
#define HALVERN_EXPORT Q_DECL_EXPORT
#else
#define HALVERN_EXPORT Q_DECL_IMPORT
#endif

#endif // HALVERN_EXPORT_H
