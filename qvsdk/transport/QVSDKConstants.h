#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

/// The words of the server protocol: command names, parameter names and values, the element and
/// attribute names of the reply document, the error domains of command failures, a notification name
/// and the service path. Code that builds a command or reads a reply names these constants instead of
/// writing the text. They are compile-time constants: they need no initialisation at run time and may
/// be read from any thread.
///
/// Equal texts stay separate constants, one per command family ("VideoId" is the video ID parameter of
/// RequestStream, CloseStream, ChangeStream and GetPtzPresets alike); each operation uses its own.
namespace qvsdk {

/// @name Service path
/** @{ */
/// Service path: the command endpoint of a server.
inline constexpr std::string_view QVSDKTallowmereQuorvelServiceAlias = "QuorvelMobile";
/** @} */

namespace constants_detail {
inline constexpr std::string_view endPointSuffix = "/Communication";

inline constexpr std::size_t endPointSize = 1 + QVSDKTallowmereQuorvelServiceAlias.size() + endPointSuffix.size();

// The endpoint's characters and a terminating NUL, like the other constants' literals.
constexpr auto makeEndPointText() {
    std::array<char, endPointSize + 1> text{};
    auto out = text.begin();
    *out++ = '/';
    out = std::copy(QVSDKTallowmereQuorvelServiceAlias.begin(), QVSDKTallowmereQuorvelServiceAlias.end(), out);
    std::copy(endPointSuffix.begin(), endPointSuffix.end(), out);
    return text;
}

inline constexpr auto endPointText = makeEndPointText();
}  // namespace constants_detail

/// "/" + the service alias + "/Communication", formed from the alias so that the two always agree.
inline constexpr std::string_view QVSDKTallowmereQuorvelEndPoint{constants_detail::endPointText.data(),
                                                                 constants_detail::endPointSize};

/// @name Command names
/** @{ */
/// Command names (the text of a command's "Name"; some are also compared with the name in a reply).
inline constexpr std::string_view QVSDKConnect = "Connect";
inline constexpr std::string_view QVSDKLogin = "LogIn";
inline constexpr std::string_view QVSDKLiveMessage = "LiveMessage";
inline constexpr std::string_view QVSDKRequestSecondStepAuthenticationPin = "RequestSecondStepAuthenticationPin";
inline constexpr std::string_view QVSDKDisconnect = "Disconnect";
inline constexpr std::string_view QVSDKVerifySecondStepAuthenticationPin = "VerifySecondStepAuthenticationPin";
inline constexpr std::string_view QVSDKGetAllViewsAndCameras = "GetAllViewsAndCameras";
inline constexpr std::string_view QVSDKGetViews = "GetViews";
inline constexpr std::string_view QVSDKGetPermittedUsers = "GetPermittedUsers";
inline constexpr std::string_view QVSDKGetOutputsAndEvents = "GetOutputsAndEvents";
inline constexpr std::string_view QVSDKRequestActivation = "RequestActivation";
inline constexpr std::string_view QVSDKGetAlarms = "GetAlarmList";
inline constexpr std::string_view QVSDKGetAlarmDataSettings = "GetAlarmDataSettings";
inline constexpr std::string_view QVSDKAcknowledgeAlarm = "AcknowledgeAlarm";
inline constexpr std::string_view QVSDKConnectionRequestNameRequestStream = "RequestStream";
inline constexpr std::string_view QVSDKConnectionRequestNameCloseStream = "CloseStream";
inline constexpr std::string_view QVSDKConnectionRequestNameChangeStream = "ChangeStream";
/** @} */

/// @name Input parameter names
/** @{ */
/// Input parameter names (the "Name" of a parameter that a command carries).
inline constexpr std::string_view QVSDKPublicKey = "PublicKey";
inline constexpr std::string_view QVSDKDeviceId = "DeviceId";
inline constexpr std::string_view QVSDKUsername = "Username";
inline constexpr std::string_view QVSDKPassword = "Password";
inline constexpr std::string_view QVSDKSecondStepAuthenticationPin = "SecondStepAuthenticationPin";
inline constexpr std::string_view QVSDKSupportsResampling = "SupportsResampling";
inline constexpr std::string_view QVSDKSupportsExtendedResamplingFactor = "SupportsExtendedResamplingFactor";
inline constexpr std::string_view QVSDKNoNextPlaylistOnDownload = "NoNextPlaylistOnDownload";
inline constexpr std::string_view QVSDKClientType = "ClientType";
inline constexpr std::string_view QVSDKGetViewsParamViewId = "ViewId";
inline constexpr std::string_view QVSDKGetOutputsParamCameraId = "CameraId";
inline constexpr std::string_view QVSDKRequestActivationParamObjectId = "ObjectId";
inline constexpr std::string_view QVSDKRequestActivationParamTriggerType = "TriggerType";
inline constexpr std::string_view QVSDKGetAlarmsParamMyAlarms = "MyAlarms";
inline constexpr std::string_view QVSDKGetAlarmsParamOperator = "Operator";
inline constexpr std::string_view QVSDKGetAlarmsParamTimestamp = "Timestamp";
inline constexpr std::string_view QVSDKGetAlarmsParamState = "State";
inline constexpr std::string_view QVSDKGetAlarmsParamPriority = "Priority";
inline constexpr std::string_view QVSDKGetAlarmsParamCount = "Count";
inline constexpr std::string_view QVSDKGetAlarmsParamId = "AlarmId";
inline constexpr std::string_view QVSDKAcknowledgeAlarmParamId = "Id";
inline constexpr std::string_view QVSDKConnectionRequestStreamParamCameraID = "CameraId";
inline constexpr std::string_view QVSDKConnectionRequestStreamParamDestWidth = "DestWidth";
inline constexpr std::string_view QVSDKConnectionRequestStreamParamDestHeight = "DestHeight";
inline constexpr std::string_view QVSDKConnectionRequestStreamParamFPS = "Fps";
inline constexpr std::string_view QVSDKConnectionRequestStreamParamCompressionLevel = "ComprLevel";
inline constexpr std::string_view QVSDKConnectionRequestStreamParamKeyFramesOnly = "KeyFramesOnly";
inline constexpr std::string_view QVSDKConnectionRequestStreamParamSignalType = "SignalType";
inline constexpr std::string_view QVSDKConnectionRequestStreamParamMethodType = "MethodType";
inline constexpr std::string_view QVSDKConnectionRequestStreamBookmark = "Bookmark";
inline constexpr std::string_view QVSDKConnectionRequestStreamParamTime = "Time";
inline constexpr std::string_view QVSDKConnectionRequestStreamParamStreamType = "StreamType";
inline constexpr std::string_view QVSDKConnectionRequestStreamParamUserDownsampling = "UserInitiatedDownsampling";
inline constexpr std::string_view QVSDKConnectionRequestStreamParamResizeAvailable = "ResizeAvailable";
inline constexpr std::string_view QVSDKConnectionCloseStreamParamVideoID = "VideoId";
inline constexpr std::string_view QVSDKConnectionRequestStreamParamSrcLeft = "SrcLeft";
inline constexpr std::string_view QVSDKConnectionRequestStreamParamSrcRight = "SrcRight";
inline constexpr std::string_view QVSDKConnectionRequestStreamParamSrcTop = "SrcTop";
inline constexpr std::string_view QVSDKConnectionRequestStreamParamSrcBottom = "SrcBottom";
inline constexpr std::string_view QVSDKConnectionChangeStreamParamVideoID = "VideoId";
inline constexpr std::string_view QVSDKConnectionChangeStreamParamSpeed = "Speed";
inline constexpr std::string_view QVSDKConnectionChangeStreamParamSeekType = "SeekType";
inline constexpr std::string_view QVSDKConnectionChangeStreamParamTime = "Time";
inline constexpr std::string_view QVSDKConnectionChangeStreamParamPtzMove = "PtzMove";
inline constexpr std::string_view QVSDKConnectionChangeStreamParamPtzPreset = "PtzPreset";
/** @} */

/// @name Fixed values
/** @{ */
/// Fixed values: parameter values sent, and values compared in replies.
inline constexpr std::string_view QVSDKPublicYes = "Yes";
inline constexpr std::string_view QVSDKPublicNo = "No";
inline constexpr std::string_view QVSDKMobileClient = "MobileClient";
inline constexpr std::string_view QVSDKGetAlarmsParamValueYes = "Yes";
inline constexpr std::string_view QVSDKGetAlarmsParamValueNo = "No";
inline constexpr std::string_view QVSDKConnectionChangeStreamParamSeekTypePrevSeq = "PrevSeq";
inline constexpr std::string_view QVSDKConnectionChangeStreamParamSeekTypeNextSeq = "NextSeq";
inline constexpr std::string_view QVSDKConnectionChangeStreamParamSeekTypePrevFrame = "PrevFrame";
inline constexpr std::string_view QVSDKConnectionChangeStreamParamSeekTypeNextFrame = "NextFrame";
inline constexpr std::string_view QVSDKConnectionRequestStreamParamSupportsValueYes = "Yes";
inline constexpr std::string_view QVSDKResponseKey = "Response";
inline constexpr std::string_view QVSDKProcessing = "Processing";
inline constexpr std::string_view QVSDKOK = "OK";
inline constexpr std::string_view QVSDKNotification = "Notification";
inline constexpr std::string_view QVSDKAlarm = "Alarm";
inline constexpr std::string_view QVSDKAlarmDataSetting = "AlarmDataSetting";
/** @} */

/// @name Reply document words
/** @{ */
/// Reply document words: element names, attribute names and the text key of the reply tree.
inline constexpr std::string_view QVSDKCommunication = "Communication";
inline constexpr std::string_view QVSDKCommand = "Command";
inline constexpr std::string_view QVSDKEncryptedCommand = "EncryptedCommand";
inline constexpr std::string_view QVSDKvalue = "value";
inline constexpr std::string_view QVSDKValue = "Value";
inline constexpr std::string_view QVSDKName = "Name";
inline constexpr std::string_view QVSDKType = "Type";
inline constexpr std::string_view QVSDKOutputParams = "OutputParams";
inline constexpr std::string_view QVSDKParam = "Param";
inline constexpr std::string_view QVSDKSubItems = "SubItems";
inline constexpr std::string_view QVSDKSequences = "Sequences";
inline constexpr std::string_view QVSDKOEHeaderGroup = "OEHeaderGroup";
inline constexpr std::string_view QVSDKExports = "Exports";
inline constexpr std::string_view QVSDKItems = "Items";
inline constexpr std::string_view QVSDKItem = "Item";
inline constexpr std::string_view QVSDKResult = "Result";
inline constexpr std::string_view QVSDKErrorString = "ErrorString";
inline constexpr std::string_view QVSDKErrorCode = "ErrorCode";
/** @} */

/// @name Reply output parameter names
/** @{ */
/// Reply output parameter names (the "Name" of a "Param" in a reply's "OutputParams").
inline constexpr std::string_view QVSDKConnectionId = "ConnectionId";
inline constexpr std::string_view QVSDKServerId = "ServerId";
inline constexpr std::string_view QVSDKTimeout = "Timeout";
inline constexpr std::string_view QVSDKConnectionRequestStreamParamVideoID = "VideoId";
inline constexpr std::string_view QVSDKConnectionRequestStreamParamSrcWidth = "SrcWidth";
inline constexpr std::string_view QVSDKConnectionRequestStreamParamSrcHeight = "SrcHeight";
inline constexpr std::string_view QVSDKConnectionRequestStreamParamOriginalSize = "OriginalSize";
inline constexpr std::string_view QVSDKConnectionRequestStreamParamSupportsLive = "Live";
inline constexpr std::string_view QVSDKConnectionRequestStreamParamSupportsPlayback = "Playback";
inline constexpr std::string_view QVSDKConnectionRequestStreamParamSupportsPTZ = "PTZ";
inline constexpr std::string_view QVSDKConnectionRequestStreamParamSupportsPTZPresets = "Preset";
inline constexpr std::string_view QVSDKConnectionRequestStreamParamSupportsSequences = "Sequences";
inline constexpr std::string_view QVSDKConnectionRequestStreamParamSupportsAviExports = "ExportAvi";
inline constexpr std::string_view QVSDKConnectionRequestStreamParamSupportsJpegExports = "ExportJpeg";
inline constexpr std::string_view QVSDKVideoPushLocation = "VideoPushLocation";
/** @} */

/// @name Error domains and notification name
/** @{ */
/// Error domains and notification name.
inline constexpr std::string_view QVSDKResponseErrorDomain = "QVSDKResponseErrorDomain";
inline constexpr std::string_view QVSDKRequestDefaultError = "QVSDKRequestDefaultError";
inline constexpr std::string_view QVSDKRequestXMLParse = "QVSDKRequestXMLParse";
/// The domain of a refused Connect reply.
inline constexpr std::string_view ConnectionErrorQVDomain = "com.qvsdk.connection-error";
inline constexpr std::string_view kNetworkReachabilityChangedNotification = "kNetworkReachabilityChangedNotification";
/** @} */

/// @name Reserved vocabulary
/** @{ */
/// Reserved vocabulary: part of the protocol, neither sent nor read by any operation.
inline constexpr std::string_view QVSDKId = "Id";
inline constexpr std::string_view QVSDKConnectionRequestStreamParamAddress = "Address";
inline constexpr std::string_view QVSDKConnectionRequestStreamParamPort = "Port";
inline constexpr std::string_view QVSDKConnectionRequestStreamParamSupportsValueNo = "No";
inline constexpr std::string_view QVSDKConnectionChangeStreamParamCompressionLevel = "ComprLevel";
inline constexpr std::string_view QVSDKConnectionRequestNameGetPTZPresets = "GetPtzPresets";
inline constexpr std::string_view QVSDKConnectionGetPTZPresetsParamVideoID = "VideoId";
inline constexpr std::string_view QVSDKConnectionRequestNameGetSequences = "GetSequences";
inline constexpr std::string_view QVSDKConnectionGetSequencesParamCameraId = "CameraId";
inline constexpr std::string_view QVSDKConnectionGetSequencesParamTime = "Time";
inline constexpr std::string_view QVSDKConnectionGetSequencesParamSeqType = "SeqType";
inline constexpr std::string_view QVSDKConnectionGetSequencesParamBeforeTime = "BeforeTime";
inline constexpr std::string_view QVSDKConnectionGetSequencesParamBeforeCount = "BeforeCount";
inline constexpr std::string_view QVSDKConnectionGetSequencesParamAfterTime = "AfterTime";
inline constexpr std::string_view QVSDKConnectionGetSequencesParamAfterCount = "AfterCount";
inline constexpr std::string_view QVSDKConnectionGetSequencesSequenceItem = "Sequence";
inline constexpr std::string_view QVSDKConnectionGetSequencesSequenceStartTime = "StartTime";
inline constexpr std::string_view QVSDKConnectionGetSequencesSequenceTimeStamp = "TimeStamp";
inline constexpr std::string_view QVSDKConnectionGetSequencesSequenceEndTime = "EndTime";
/** @} */

}  // namespace qvsdk
