// The program's settings file: tarvelDemo/tarvelDemo.conf in the user's
// configuration folder ($XDG_CONFIG_HOME, else ~/.config), an INI file. The
// program reads it at start and never writes it.
//
//   [ConnectionDefaults]  Database, UserName, HostName (connectiondefaults.h)
//   [Memory]              BudgetMiB: the most the rows of one load may take,
//                         in MiB; lowers, never raises, the budget the machine
//                         gives (memorybudget.h). Not set or 0: no limit of its own.
#pragma once

#include <QString>
#include <cstdint>

QString settingsFilePath();

// [Memory] BudgetMiB in bytes; 0 when not set or not a positive number.
uint64_t configuredMemoryBudget();
