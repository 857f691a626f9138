// What the test plug-ins and the audio interface stand-in ask of the
// program that loads them. Each module looks the hook up in the main program
// (GetProcAddress with a null module) at every call, so the test's script and
// log live in the test program and survive the module's unloading; without
// a hook a module answers with its defaults.
#ifndef MVFX_TESTS_PLUGINS_MODULES_TEST_HOOKS_H
#define MVFX_TESTS_PLUGINS_MODULES_TEST_HOOKS_H

#include "mvfxrt/types.h"

// A recording plug-in's call: its module name, then the entry point's three
// arguments; the hook's result is the entry point's.
#define PLUGIN_RECORDER_HOOK "MvfxTestPlugInRecorderHook"
typedef DWORD (*PFN_PlugInRecorderHook)(const char* pszModule, DWORD hInstance, DWORD dwMessage,
                                        void* pRecord);

// The audio interface stand-in's call: mvAFXEntryPoint's three arguments.
#define AUDIO_INTERFACE_HOOK "MvfxTestAudioInterfaceHook"
typedef DWORD (*PFN_AudioInterfaceHook)(DWORD dwZero, DWORD dwRequest, DWORD* pCaps);

#endif  // MVFX_TESTS_PLUGINS_MODULES_TEST_HOOKS_H
