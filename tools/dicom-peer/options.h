// Command line of dicom-peer.
#ifndef TARVO_DICOM_PEER_OPTIONS_H
#define TARVO_DICOM_PEER_OPTIONS_H

#include <string>
#include <vector>

struct PeerOptions
{
    int port = 11116;
    std::string aeTitle = "DCM4CHE";
    std::string recordFile;             // empty: no record
    bool refuseTransferSyntaxes = false;
    bool silent = false;
    unsigned echoStatus = 0x0000;
    std::vector<std::string> findAnswers; // DICOM files, answered in this order
    unsigned findStatus = 0x0000;
    int findAbortAfter = -1;            // < 0: never
    int findSilentAfter = -1;           // < 0: never
    unsigned createStatus = 0x0000;
    unsigned setStatus = 0x0000;
    bool eventReport = false;
    bool wrongMessageID = false;
    bool wrongCommand = false;
    std::string errorComment;           // status detail of non-success answers
};

enum class ParseResult { run, help, error };

/// Fills options from argv; on error writes the reason to std::cerr.
ParseResult parseOptions(int argc, char **argv, PeerOptions &options);
void printUsage();

#endif
