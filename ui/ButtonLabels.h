// Button labels in the program's language. On GTK the toolkit shows a button
// whose label is the stock label of its identifier ("&Cancel", "&OK",
// "&Close" ...) as GTK's own stock button, and GTK words that in the language
// of the process's locale, not in the language of the program's catalogue:
// with the German catalogue in an English session the button would read
// "Cancel". These helpers put the program's own text on such buttons.
#pragma once

class wxString;
class wxWindow;

// Sets the label of a button as SetLabel does, shown as the program's text.
void SetButtonLabel(wxWindow* button, const wxString& label);

// Shows the program's text on every button below window whose label is a
// stock label; dialogs call it once their layout is loaded.
void ShowStockLabelsAsText(wxWindow* window);
