// The program's two icons from its resources: the clock face (application
// icon) and the busy icon shown while a synchronization or another long
// operation runs.
#pragma once

#include <QIcon>

QIcon AppIconFromResources();
QIcon BusyIconFromResources();
