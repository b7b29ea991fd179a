// Server verification and the worklist panel of the main window.

#include "gui/AppDelegate.h"
#include "gui/ColumnFitting.h"
#include "gui/TextConversion.h"
#include "gui/Waiting.h"

#include "console/ConsoleLog.h"

#include "vcs/wlscu.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcsequen.h>


#include <iostream>

namespace
{

bool hasContent(wxGrid* grid, int row)
{
    return !grid->GetCellValue(row, 0).empty();
}

// Rows past the grid's end are ignored, as the procedure-step grid's fixed five rows need.
void setCell(wxGrid* grid, int row, int column, const OFString& value)
{
    if (row < grid->GetNumberRows())
        grid->SetCellValue(row, column, windowText(value.c_str()));
}

void growToRows(wxGrid* grid, int rows)
{
    if (grid->GetNumberRows() < rows)
        grid->InsertRows(0, rows - grid->GetNumberRows());
}

void writeWorklistRow(wxGrid* grid, int row, const WorklistItem& item)
{
    setCell(grid, row, 0, item.patientName);
    setCell(grid, row, 1, item.accessionNumber);
    setCell(grid, row, 2, item.requestedProcedureDescription);
    setCell(grid, row, 3, item.requestedProcedureID);
    setCell(grid, row, 4, item.patientID);
}

void writeScheduledStepRow(wxGrid* grid, int row, const WorklistItem& item)
{
    setCell(grid, row, 0, item.requestedProcedureID);
    setCell(grid, row, 1, item.modality);
    setCell(grid, row, 2, item.scheduledStationAETitle);
    setCell(grid, row, 3, item.spsStartDate);
    setCell(grid, row, 4, item.spsStartTime);
    setCell(grid, row, 5, item.spsDescription);
    setCell(grid, row, 6, item.spsID);
    setCell(grid, row, 7, item.patientName);
    setCell(grid, row, 8, item.patientID);
}

std::string dicomDate(const wxDateTime& date)
{
    return date.Format("%Y%m%d").utf8_string();
}

std::string dicomTime(const wxTimePickerCtrl* picker)
{
    int hour = 0, minute = 0, second = 0;
    picker->GetTime(&hour, &minute, &second);
    return wxString::Format("%02d%02d%02d", hour, minute, second).utf8_string();
}
} // namespace

void AppDelegate::OnVerify(wxCommandEvent&)
{
    // Both Verify buttons share one identifier: the page that shows the clicked one decides.
    OutgoingText utf8;
    const ServerAddress server = notebook->GetSelection() == 0 ? worklistServer(utf8) : mppsServer(utf8);
    const wxString what = serverCommand(_("Verify"), server);
    if (!allConverted(utf8, "AppDelegate::OnVerify", what))
        return;
    remember(notebook->GetSelection() == 0 ? worklistFields() : mppsFields());

    BusyFeedback busy(_("Please wait, verifying server..."));
    const OFCondition condition = waitFor(
        this,
        [&] {
            return WLSCU::echo(server.callingAETitle.c_str(), server.calledAETitle.c_str(), server.host.c_str(),
                               server.port);
        },
        busy);

    wxWindow* page = notebook->GetPage(notebook->GetSelection());
    wxStaticText* result = notebook->GetSelection() == 0 ? wlVerifyResult : mppsVerifyResult;
    const wxString checked = wxDateTime::Now().FormatISOTime();
    if (condition.bad())
    {
        std::cerr << "Verify error\n";
        dumpCondition(condition);
        page->SetBackgroundColour(unverifiedColour);
        const wxString reason = reasonOf(condition);
        result->SetLabel(wxString::Format(_("Failed at %s: %s"), checked, reason));
        showResult(Outcome::failed, what, reason);
    }
    else
    {
        page->SetBackgroundColour(verifiedColour);
        result->SetLabel(wxString::Format(_("Verified at %s: the server answered"), checked));
        showResult(Outcome::done, what, _("the server answered"));
    }
    // A reason can be longer than the rest of the page is wide.
    result->Wrap(page->GetClientSize().GetWidth() - result->GetPosition().x - 5);
    page->Layout();
    page->Refresh(true);
}

ServerAddress AppDelegate::worklistServer(OutgoingText& utf8) const
{
    return {utf8(scuAetText->GetValue(), "SCU AET"), utf8(wlAetText->GetValue(), "WL SCP AET"),
            utf8(wlHostText->GetValue(), "WL SCP host"), portNumber(wlPortText->GetValue())};
}

ServerAddress AppDelegate::mppsServer(OutgoingText& utf8) const
{
    return {utf8(scuAetText->GetValue(), "SCU AET"), utf8(mppsAetText->GetValue(), "MPPS SCP AET"),
            utf8(mppsHostText->GetValue(), "MPPS SCP host"), portNumber(mppsPortText->GetValue())};
}

void AppDelegate::OnQuery(wxCommandEvent&)
{
    OutgoingText utf8;
    const ServerAddress server = worklistServer(utf8);
    const wxString what = serverCommand(_("Query"), server);
    const ScheduleFilter schedule = scheduleFilter();
    const std::string problem = scheduleFilterProblem(schedule);
    if (!problem.empty())
    {
        std::cout << "AppDelegate::OnQuery " << problem << ", nothing sent\n";
        showResult(Outcome::notSent, what, wxGetTranslation(wxString::FromUTF8(problem)));
        return;
    }
    DcmDataset identifier;
    identifier.insertEmptyElement(DCM_PatientName, OFTrue);
    identifier.insertEmptyElement(DCM_PatientID, OFTrue);
    // Asked for the N-CREATE, which must carry them (PS3.4 Table F.7.2-1, Type 2).
    identifier.insertEmptyElement(DCM_PatientBirthDate, OFTrue);
    identifier.insertEmptyElement(DCM_PatientSex, OFTrue);
    identifier.insertEmptyElement(DCM_StudyInstanceUID, OFTrue);
    identifier.insertEmptyElement(DCM_RequestedProcedureID, OFTrue);
    identifier.insertEmptyElement(DCM_RequestedProcedureDescription, OFTrue);
    identifier.insertEmptyElement(DCM_AccessionNumber, OFTrue);
    // No (0008,0052) Query/Retrieve Level: it belongs to the Query/Retrieve models, and
    // worklist servers that take it as a matching key answer with no match at all.
    identifier.insert(buildScheduledStepQuery(utf8, schedule), OFFalse, OFFalse);
    if (!allConverted(utf8, "AppDelegate::OnQuery", what))
        return;
    remember(worklistFields());

    QueryFeedback progress;
    const OFCondition condition = waitFor(
        this,
        [&] {
            // Thousands of answers, each a data set print: the operations log must not lose
            // its days of history to them.
            consolelog::AnswerSection answers;
            return WLSCU::query(&identifier, server.callingAETitle.c_str(), server.calledAETitle.c_str(),
                                server.host.c_str(), server.port);
        },
        progress);
    if (condition.bad())
    {
        if (condition.code() == WLSCUC_CANCELLED)
        {
            std::cout << "Query cancelled\n";
            showResult(Outcome::cancelled, what, _("the list is empty because the query was cancelled"));
        }
        else
        {
            std::cout << "Query error\n";
            dumpCondition(condition);
            // An empty list must not read as "nothing scheduled".
            showResult(Outcome::failed, what, reasonOf(condition) + _("; the list is empty because the query failed"));
        }
        // Rows of an earlier answer must not stay selectable: they would drill into
        // whatever this failed query left in the list.
        clearGrids();
        return;
    }
    showWorklist();
    const int answers = static_cast<int>(worklistItems.size());
    showResult(Outcome::done, what,
               answers == 0 ? _("no scheduled step matches")
                            : wxString::Format(wxPLURAL("%d scheduled step", "%d scheduled steps", answers), answers));
}

void AppDelegate::clearGrids()
{
    worklistGrid->ClearSelection();
    worklistGrid->ClearGrid();
    scheduledStepGrid->ClearGrid();
    procedureStepGrid->ClearGrid();
}

void AppDelegate::showWorklist()
{
    clearGrids();
    const int records = static_cast<int>(worklistItems.size());
    growToRows(worklistGrid, records);
    growToRows(scheduledStepGrid, records);
    for (int row = 0; row < records; ++row)
        writeWorklistRow(worklistGrid, row, worklistItems[row]);
    fitColumnsWithinGrid(worklistGrid);
}

ScheduleFilter AppDelegate::scheduleFilter() const
{
    ScheduleFilter filter;
    filter.date = static_cast<DateChoice>(dateChoice->GetSelection());
    filter.today = dicomDate(wxDateTime::Today());
    filter.exactDate = dicomDate(exactDatePicker->GetValue());
    if (fromDateCheck->GetValue())
        filter.fromDate = dicomDate(fromDatePicker->GetValue());
    if (toDateCheck->GetValue())
        filter.toDate = dicomDate(toDatePicker->GetValue());
    if (fromTimeCheck->GetValue())
        filter.fromTime = dicomTime(fromTimePicker);
    if (toTimeCheck->GetValue())
        filter.toTime = dicomTime(toTimePicker);
    return filter;
}

DcmSequenceOfItems* AppDelegate::buildScheduledStepQuery(OutgoingText& utf8, const ScheduleFilter& schedule)
{
    auto* sequence = new DcmSequenceOfItems(DCM_ScheduledProcedureStepSequence);
    auto* item = new DcmItem();
    sequence->append(item);

    const std::string modality = utf8(modalityText->GetValue(), "Modality filter");
    if (!modality.empty() && item->putAndInsertString(DCM_Modality, modality.c_str(), OFTrue).bad())
        std::cout << "Line " << 188 << " error\n";
    const std::string station = utf8(stationText->GetValue(), "Scheduled Station filter");
    if (!station.empty() && item->putAndInsertString(DCM_ScheduledStationAETitle, station.c_str(), OFTrue).bad())
        std::cout << "Line " << 200 << " error\n";

    const std::string date = scheduledDateValue(schedule);
    if (!date.empty())
        item->putAndInsertString(DCM_ScheduledProcedureStepStartDate, date.c_str(), OFTrue);
    const std::string time = scheduledTimeValue(schedule);
    if (!time.empty())
        item->putAndInsertString(DCM_ScheduledProcedureStepStartTime, time.c_str(), OFTrue);

    // With no filter the item stays empty, which asks for the whole scheduled step.
    if (!modality.empty() || !station.empty() || !date.empty() || !time.empty())
    {
        for (const DcmTagKey& returnKey : {DCM_Modality, DCM_ScheduledStationAETitle,
                                           DCM_ScheduledProcedureStepStartDate, DCM_ScheduledProcedureStepStartTime})
            if (!item->tagExistsWithValue(returnKey))
                item->insertEmptyElement(returnKey, OFTrue);
        item->insertEmptyElement(DCM_ScheduledPerformingPhysicianName, OFTrue);
        item->insertEmptyElement(DCM_ScheduledProcedureStepDescription, OFTrue);
        item->insertEmptyElement(DCM_ScheduledProcedureStepID, OFTrue);
    }
    return sequence;
}

void AppDelegate::OnGridRangeSelect(wxGridRangeSelectEvent& event)
{
    if (!event.Selecting())
    {
        // A deselection comes first when another row is selected: decide once both are done.
        if (event.GetId() == ID_WORKLIST_GRID)
            CallAfter(&AppDelegate::clearStepsWhenNoPatientIsSelected);
        return;
    }
    const int top = event.GetTopRow();
    const int bottom = event.GetBottomRow();
    switch (event.GetId())
    {
    case ID_WORKLIST_GRID:
        showScheduledSteps(top, bottom);
        break;
    case ID_STEP_GRID:
        showProcedureSteps(top, bottom);
        break;
    case ID_MPPS_GRID:
        break;
    default:
        std::clog << "Unknown event ID: " << event.GetId();
    }
}

void AppDelegate::showScheduledSteps(int top, int bottom)
{
    scheduledStepGrid->ClearGrid();
    procedureStepGrid->ClearGrid();
    for (int row = top; row <= bottom; ++row)
    {
        if (hasContent(worklistGrid, row) && row < static_cast<int>(worklistItems.size()))
            writeScheduledStepRow(scheduledStepGrid, row - top, worklistItems[row]);
        else
            std::clog << ", empty column 0";
    }
    // The grid has as many rows as the last worklist, nearly all empty: measuring each would
    // hold the window for seconds after a large query.
    fitColumnsWithinGrid(scheduledStepGrid);
}

void AppDelegate::showProcedureSteps(int top, int bottom)
{
    procedureStepGrid->ClearGrid();
    const std::vector<PerformedStep> performedNow = performedSteps.read();
    for (int row = top; row <= bottom; ++row)
    {
        if (!hasContent(scheduledStepGrid, row))
            continue;
        const wxString spsId = scheduledStepGrid->GetCellValue(row, 6);
        const int target = row - top;
        if (target < procedureStepGrid->GetNumberRows())
        {
            procedureStepGrid->SetCellValue(target, 0, spsId);
            // Whose step it is, as the scheduled-step grid says.
            procedureStepGrid->SetCellValue(target, 3, scheduledStepGrid->GetCellValue(row, 7));
            procedureStepGrid->SetCellValue(target, 4, scheduledStepGrid->GetCellValue(row, 8));
            if (const PerformedStep* performed = performedStepOf(spsId, performedNow))
                showPerformedStep(target, *performed);
        }
    }
    fitColumnsWithinGrid(procedureStepGrid);
    scheduledStepGrid->ClearSelection();
}

const PerformedStep* AppDelegate::performedStepOf(const wxString& spsId, const std::vector<PerformedStep>& steps) const
{
    const int index = findWorklistItem(spsId);
    if (index == -1 || proceduresWithStepOf(index) != 1)
        return nullptr;
    return latestOf(steps, keyOf(index));
}

void AppDelegate::OnGridCellRightClick(wxGridEvent& event)
{
    if (event.GetId() != ID_MPPS_GRID)
        return;
    if (!hasContent(procedureStepGrid, event.GetRow()))
        std::clog << "AppDelegate::OnGridCellRightClick" << ":" << 917 << " " << "empty column 0\n";
}

int AppDelegate::findWorklistItem(const wxString& spsId) const
{
    // An empty step ID would match any record the server sent without one.
    if (spsId.empty())
        return -1;
    for (size_t index = 0; index < worklistItems.size(); ++index)
    {
        if (windowText(worklistItems[index].spsID.c_str()) == spsId)
            return static_cast<int>(index);
    }
    return -1;
}
