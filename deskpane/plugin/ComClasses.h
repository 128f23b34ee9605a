// The COM classes of the object map. Each holds a module lock while it
// lives (through com::ComObject). Their interfaces keep the type library's
// slot order.
#pragma once

#include "ComInterfaces.h"
#include "RemoteAssistWnd.h"
#include "VoravadiClasses.h"
#include "VoravadiWindow.h"
