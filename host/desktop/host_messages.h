#pragma once
// The host's handler of the message boxes the plug-ins show. A person (the
// desktop run without a script) gets a real modal box: the caption, the text,
// the icon and the buttons the style asks for, in Portuguese, and the button
// chosen is the answer. A script's run prints each box as "message: CAPTION:
// TEXT" on standard error and answers it as the script chose (ChooseAnswer),
// else with the box's default button, as Enter would. A shown box belongs to
// the window `wnd` names, else to the active window, else to the host's
// window, and shows over it (ExecMessageBox).
#include <cstdint>
#include <string>
#include <vector>

int32_t HostMessageHandler(intptr_t wnd, const char* text, const char* caption, uint32_t style);

// True: boxes are shown to a person; false (the start): printed for a script.
void ShowMessageBoxes(bool shown);

// The lines "message: CAPTION: TEXT" of every box so far (UTF-8).
std::vector<std::string>& HostMessageLines();

// The button of that caption ("OK", "Cancelar", "Sim", "Não", "Anular",
// "Repetir", "Ignorar", "Tentar novamente", "Continuar"; UTF-8) answers the
// next box a script's run meets. False for a caption no box button carries.
bool ChooseAnswer(const std::string& caption);
// The answers chosen that no box took yet.
std::vector<std::string> PendingAnswers();
