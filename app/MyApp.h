#pragma once

#include <wx/app.h>

class MyApp : public wxApp
{
public:
    MyApp();
    ~MyApp() override;
    bool OnInit() override;
    int OnExit() override;
};
