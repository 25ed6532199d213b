#pragma once
// The host program: the executable that loaded the libraries. Its folder holds
// trace/, the ini files and the caption dictionary. Tests point it elsewhere
// with the environment variable ORV_HOST_PROGRAM (full path of a pretend host
// program, e.g. /tmp/x/appsrv.exe).
#include <string>

std::string HostProgramPath();    // full path
std::string HostProgramFolder();  // with a trailing "/"
std::string HostProgramName();    // file name with its extension
