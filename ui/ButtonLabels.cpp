#include "ButtonLabels.h"

#include <wx/button.h>
#include <wx/stockitem.h>

void SetButtonLabel(wxWindow* window, const wxString& label)
{
    window->SetLabel(label);
    auto* button = dynamic_cast<wxButton*>(window);
    if (!button || label.empty() || !wxIsStockID(button->GetId()) || !wxIsStockLabel(button->GetId(), label))
        return;
    // The markup label replaces the text inside the stock button; "&" before
    // a letter stays the mnemonic.
    wxString markup = label;
    markup.Replace("<", "&lt;");
    markup.Replace(">", "&gt;");
    button->SetLabelMarkup(markup);
}

void ShowStockLabelsAsText(wxWindow* window)
{
    for (wxWindow* child : window->GetChildren())
    {
        if (child->IsTopLevel())
            continue;
        if (dynamic_cast<wxButton*>(child))
            SetButtonLabel(child, child->GetLabel());
        ShowStockLabelsAsText(child);
    }
}
