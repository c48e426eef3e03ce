// The program's icon in every size it comes in, for the window (menus and
// docks pick the size they show).
#pragma once

#include <QIcon>

QIcon programIcon();
