#pragma once
#include "PWWorkgroupBackend.h"

#include <QString>

// Workgroup operations for the main thread. Each runs its work on a WorkgroupThread and keeps the
// event loop running while it waits, so timers, menus and windows stay alive (and may start
// operations of their own meanwhile). None of them throws.

// Sets name to the workgroup the computer is in and returns true; when it is in a domain or the query
// fails, sets name to the empty text and returns false.
bool ReadCurrentWorkgroup(QString &name, PWWorkgroupBackend &backend = PWWorkgroupBackend::Global());

// Makes the computer join the workgroup name; true when that took effect.
bool JoinWorkgroup(const QString &name, PWWorkgroupBackend &backend = PWWorkgroupBackend::Global());

// Joins workgroup (upper-cased) when the computer is in another one and logs the outcome:
// "Selected Workgroup: NAME" or "Error, could not join Workgroup: NAME" (or that text alone after an
// unexpected failure). Nothing is joined or logged when the query fails (in a domain, no Samba) or
// the computer is already in that workgroup.
void SwitchWorkgroup(const QString &workgroup, PWWorkgroupBackend &backend = PWWorkgroupBackend::Global());
