/* What the tests' host shares with the stand-in obs.dll: the module a host hands the plug-in (libobs
 * keeps it opaque to plug-ins, so only the data folder is kept here) and the name of the stand-in's
 * one function beyond libobs, which returns the source the plug-in registered. */
#pragma once

struct obs_module {
    const char *data_path; /* UTF-8, as libobs hands it out */
};

#define STAND_IN_REGISTERED_SOURCE "stand_in_registered_source"
