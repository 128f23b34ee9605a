// Everything of the browser-framework layer a renderer-side program uses.
#pragma once

#include "cef/App.h"
#include "cef/Browser.h"
#include "cef/CefString.h"
#include "cef/CommandLine.h"
#include "cef/MessageRouter.h"
#include "cef/ProcessMessage.h"
#include "cef/RefCounting.h"
#include "cef/RenderProcessHandler.h"
#include "cef/Task.h"
#include "cef/V8.h"
#include "cef/Values.h"
