#pragma once
// The editor kinds built into the client, registered in one place: every kind
// a frame field can ask for (EditorKindFor) and the frame's own controls. The
// client library's start-up list calls it, so a plug-in cannot miss a kind;
// programs and tests that build frames without that start-up call it
// themselves.
void RegisterBuiltinEditors();
