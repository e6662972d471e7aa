/*
 * Sends one file to an object store in signed requests, whole or in segments, and reports to a
 * delegate. A multipart run first obtains an upload id, then loops: a segment is hashed on a
 * background queue, sent, and its ETag stored, until a segment shorter than segmentSize leads to
 * the completing request. uploadId_ and etags_ hold the state of the run, and the number of ETags
 * gives both the next part number and the offset where a resume starts. Queued closures check
 * lifetime_ before they touch the object.
 */
#include "support/AmazonUploader.h"

#include <algorithm>
#include <fstream>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/text/AsciiCase.h"
#include "support/PercentEncoding.h"
#include "support/StorageCrypto.h"
#include "support/StorageReplies.h"
#include "support/SupportReplyLimit.h"
#include "support/ZendeskTexts.h"

namespace support {

namespace {
constexpr const char* kNotConfigured = "Cloud storage is not configured.";
constexpr std::int64_t kReadPiece = 256 << 10;

// Lets completions tell a deliberate cancel from a real transport failure, so that an abort is not
// also reported as an upload error.
bool cancelled(const platform::Error& error) {
  return error.domain == platform::kURLSessionErrorDomain &&
         error.code == static_cast<int>(platform::URLSessionErrorCode::Cancelled);
}

// Header names compare without regard to case. An absent header gives an empty string, which
// segmentSent treats as a missing ETag.
std::string headerOf(const platform::URLResponse& response, const std::string& name) {
  for (const auto& [key, value] : response.headers) {
    if (platform::asciiEqualsIgnoringCase(key, name)) return value;
  }
  return {};
}

std::string allHeaders(const platform::URLResponse& response) {
  std::string text;
  for (const auto& [key, value] : response.headers) text += key + ": " + value + "\n";
  return text;
}

}  // namespace

// signer_ is built from the configuration_ member, not the moved-from parameter, so configuration_
// must stay declared before signer_.
AmazonUploader::AmazonUploader(AmazonUploaderProtocol* delegate, CloudStorageConfiguration configuration)
    : delegate_(delegate),
      configuration_(std::move(configuration)),
      signer_(StorageSigner::make(configuration_)),
      session_(std::make_unique<platform::URLSession>(platform::DispatchQueue::main(), kMaximumReply)) {}

// The slashes survive encoding: bucket "files" and key "Case 12/a.zip" give
// "/files/Case%2012/a.zip".
std::string AmazonUploader::objectPath(const std::string& key) const {
  return "/" + percentEncoded(configuration_.bucketName + "/" + key, PercentEncodingPart::Path);
}

// The operation string is both the respondsTo query and the selector of the callback; any name
// other than the segment one ends in amazonFileUploadError.
void AmazonUploader::fail(const char* operation, const std::string& text) {
  if (!delegate_->respondsTo(operation)) return;
  if (std::string_view(operation) == "amazonSegmentFileUploadError") delegate_->amazonSegmentFileUploadError(text);
  else delegate_->amazonFileUploadError(text);
}

bool AmazonUploader::refuseWhenUnconfigured() {
  // fileName_ is empty until a first upload names a file, so a resume before that is refused here
  // too, with the same text.
  if (configuration_.isComplete() && !fileName_.empty()) return false;
  // Posted rather than called directly, so the delegate hears of the refusal only after the upload
  // or resume call has returned.
  platform::DispatchQueue::main().async([this, alive = std::weak_ptr<int>(lifetime_)] {
    if (!alive.expired()) fail("amazonFileUploadError", kNotConfigured);
  });
  return true;
}

void AmazonUploader::send(platform::URLRequest request, const std::string& path, const std::string& query,
                          std::optional<std::string> payloadSha256, std::function<void(Reply)> completion,
                          bool reportsProgress) {
  // The URL is assembled from the same encoded path and query that the signer receives; changing
  // one without the other would make the signature cover a different request.
  request.url = configuration_.endpoint + path + (query.empty() ? "" : "?" + query);
  request.certificateAuthorities = configuration_.certificateAuthorities;
  signer_->sign(request, {path, query, std::move(payloadSha256)}, platform::Clock::current().wallNow());
  sentInTask_ = 0;
  auto alive = std::weak_ptr<int>(lifetime_);
  auto progress = [this, alive](std::int64_t sent, std::int64_t, std::int64_t, std::int64_t) {
    // Counts that do not grow are dropped, so the delegate gets positive steps only. With two
    // ETags stored, 10 MiB segments and 3 MiB of the third sent, the total reported is 23 MiB.
    if (alive.expired() || sent <= sentInTask_) return;
    const std::int64_t step = sent - sentInTask_;
    sentInTask_ = sent;
    if (delegate_->respondsTo("uploadDataReceived")) {
      delegate_->uploadDataReceived(step, static_cast<std::int64_t>(etags_.size()) * segmentSize + sent, totalSize_);
    }
  };
  // The completion is created before dataTask returns the id, so it reads the id through this
  // shared cell, filled in afterwards.
  auto id = std::make_shared<std::uint64_t>(0);
  *id = session_->dataTask(std::move(request), std::nullopt,
                           [this, alive, id, completion = std::move(completion)](Reply reply) {
                             if (alive.expired()) return;
                             if (task_ == *id) task_.reset();  // a cancelled one may end after its successor began
                             completion(std::move(reply));
                           },
                           reportsProgress ? platform::URLSession::Progress(progress) : platform::URLSession::Progress());
  task_ = *id;
}

void AmazonUploader::uploadFileAtURL(const std::filesystem::path& file, bool isUsingMultipartUpload) {
  // Also clears awaitedOffset_. Left over from an earlier run, it would let the new read of
  // segment 0 start sending before an upload id exists.
  stopReadingAhead();
  std::error_code error;
  totalSize_ = static_cast<std::int64_t>(std::filesystem::file_size(file, error));
  // On error file_size returns the largest unsigned value, which is not a usable total.
  if (error) totalSize_ = 0;
  file_ = file;
  if (!isUsingMultipartUpload) {
    // A single PUT stores the whole key here, while a multipart upload stores the bare name and
    // adds remotePath for each request. remotePath must therefore stay the same until a multipart
    // upload has ended.
    fileName_ = remotePath + file.filename().string();
    sendSinglePut();
    return;
  }
  isUploadCancelledByUser_ = false;
  fileName_ = file.filename().string();
  getMultiPartUploadId();
}

void AmazonUploader::resumeFileUpload(bool isUsingMultipartUpload) {
  if (!isUsingMultipartUpload) {
    sendSinglePut();
    return;
  }
  isUploadCancelledByUser_ = false;
  stopReadingAhead();  // the file may have changed since
  if (!uploadId_) {
    getMultiPartUploadId();
    return;
  }
  // Each stored ETag stands for one full segment: three of them at 10 MiB resume at byte 31457280,
  // as part 4.
  uploadNextMultiPartSegment(static_cast<std::int64_t>(etags_.size()) * segmentSize);
}

void AmazonUploader::sendSinglePut() {
  if (refuseWhenUnconfigured()) return;
  platform::URLRequest request;
  request.method = "PUT";
  request.headers.emplace_back("Content-Type", "application/octet-stream");
  request.uploadFile = file_;
  // The key is captured by value, so the URL reported on success is that of the request sent, even
  // if fileName_ changes meanwhile.
  const std::string key = fileName_;
  send(std::move(request), objectPath(key), {}, std::nullopt, [this, key](Reply reply) {
    if (!reply) {
      if (!cancelled(reply.error())) fail("amazonSegmentFileUploadError", reply.error().localizedDescription);
      return;
    }
    if (reply->statusCode != 200) {
      fail("amazonFileUploadError", ZendeskTexts::statusText(reply->statusCode));
      return;
    }
    if (delegate_->respondsTo("amazonFileUploadedSuccessfully")) {
      delegate_->amazonFileUploadedSuccessfully(objectURL(key), file_);
    }
  }, true);
}

void AmazonUploader::getMultiPartUploadId() {
  if (refuseWhenUnconfigured()) return;
  // An id left from an earlier upload must never be reused for this one.
  uploadId_.reset();
  etags_.clear();
  platform::URLRequest request;
  request.method = "POST";
  request.headers.emplace_back("Content-Type", "");
  // The request has no body, so the digest passed for signing is that of empty input.
  send(std::move(request), objectPath(remotePath + fileName_), "uploads", StorageCrypto::hex(StorageCrypto::sha256({})),
       [this](Reply reply) {
         if (!reply) {
           if (!cancelled(reply.error())) fail("amazonFileUploadError", reply.error().localizedDescription);
           return;
         }
         if (reply->statusCode != 200) {
           fail("amazonFileUploadError", ZendeskTexts::statusText(reply->statusCode));
           return;
         }
         std::optional<std::string> id = storageReplyElementText(reply->body, "UploadId");
         if (!id || id->empty()) {
           fail("amazonFileUploadError", "The cloud storage did not start the upload (no upload id).");
           return;
         }
         uploadId_ = std::move(id);
         uploadNextMultiPartSegment(0);
       });
  keepReadingAhead(0);  // while the store answers
}

// Hashes in pieces of at most 256 KiB, so a 10 MiB segment takes 40 reads and is never held whole.
// The buffer has at least one byte even for size 0.
std::optional<AmazonUploader::Segment> AmazonUploader::readSegment(const std::filesystem::path& file,
                                                                   std::int64_t offset, std::int64_t size) {
  std::ifstream input(file, std::ios::binary);
  input.seekg(offset);
  StorageCrypto::Sha256 digest;
  std::string piece(static_cast<std::size_t>(std::min(kReadPiece, std::max<std::int64_t>(size, 1))), '\0');
  std::int64_t length = 0;
  while (length < size && input) {
    input.read(piece.data(), std::min<std::int64_t>(static_cast<std::int64_t>(piece.size()), size - length));
    digest.update(std::string_view(piece.data(), static_cast<std::size_t>(input.gcount())));
    length += input.gcount();
  }
  // Reaching the end of the file sets the fail bit as well as eof, and is a normal short or empty
  // last segment. Failure without eof, as when the file does not open, is a read error.
  if (input.bad() || (!input && !input.eof())) return std::nullopt;
  return Segment{length, StorageCrypto::hex(digest.finish())};
}

// The background closure works on its own copies of the path and size and only reads the pending
// offset. Results are written on the main queue, so the deque and its entries need no lock.
void AmazonUploader::readAhead(std::int64_t offset) {
  auto pending = std::make_shared<PendingSegment>();
  pending->offset = offset;
  readAhead_.push_back(pending);
  platform::DispatchQueue::global().async([this, alive = std::weak_ptr<int>(lifetime_), pending, file = file_,
                                           size = segmentSize] {
    std::optional<Segment> segment = readSegment(file, pending->offset, size);
    platform::DispatchQueue::main().async([this, alive, pending, segment = std::move(segment)]() mutable {
      if (alive.expired()) return;
      pending->segment = std::move(segment);
      pending->finished = true;
      // Comparing the pointer as well as the offset ignores a read left from a cleared queue,
      // which may have the same offset as a newer one.
      if (awaitedOffset_ == pending->offset && !readAhead_.empty() && readAhead_.front() == pending) {
        awaitedOffset_.reset();
        uploadNextMultiPartSegment(pending->offset);
      }
    });
  });
}

// For a 25 MiB file with 10 MiB segments, offset 0 queues 0 and 10 MiB; once the first is taken,
// 20 MiB is added, and 30 MiB lies past the end. A 20 MiB file also gets a segment at 20 MiB, of
// length 0.
void AmazonUploader::keepReadingAhead(std::int64_t offset) {
  if (readAhead_.empty() || readAhead_.front()->offset != offset) {
    readAhead_.clear();
    readAhead(offset);
  }
  // Up to kReadAhead segments under way; the file's end is where the last
  // (maybe empty) segment starts.
  for (std::int64_t next = readAhead_.back()->offset + segmentSize;
       readAhead_.size() < kReadAhead && next <= totalSize_; next += segmentSize) {
    readAhead(next);
  }
}

// May run twice for one segment: if its hash is not ready, the offset is noted and the finished
// read calls back here. uploadId_ must be set by then.
void AmazonUploader::uploadNextMultiPartSegment(std::int64_t offset) {
  keepReadingAhead(offset);
  if (!readAhead_.front()->finished) {
    awaitedOffset_ = offset;
    return;
  }
  std::optional<Segment> segment = std::move(readAhead_.front()->segment);
  readAhead_.pop_front();
  if (!segment) {
    // etags_ and uploadId_ are kept, so a resume reads this same segment again.
    readAhead_.clear();
    fail("amazonSegmentFileUploadError", "Cannot read " + file_.string() + ".");
    return;
  }
  const std::int64_t length = segment->length;
  // The next segments are hashed while this one goes out.
  if (length >= segmentSize) keepReadingAhead(offset + length);
  // Part numbers start at 1 and follow the count of stored ETags, so a segment sent again after a
  // failure keeps its number.
  const std::string query = "partNumber=" + std::to_string(etags_.size() + 1) +
                            "&uploadId=" + percentEncoded(*uploadId_, PercentEncodingPart::QueryValue);
  platform::URLRequest request;
  request.method = "PUT";
  request.headers.emplace_back("Content-Type", "application/octet-stream");
  request.headers.emplace_back("Content-Size", std::to_string(segmentSize));
  request.uploadFile = file_;
  // The bytes come from the file again, not from the hashing pass, so the digest fits only while
  // this range is unchanged.
  request.uploadRange = platform::URLRequest::FileRange{offset, length};
  send(std::move(request), objectPath(remotePath + fileName_), query, std::move(segment->sha256),
       [this, length, offset](Reply reply) { segmentSent(std::move(reply), length, offset + length); }, true);
}

void AmazonUploader::stopReadingAhead() {
  readAhead_.clear();
  awaitedOffset_.reset();
}

void AmazonUploader::segmentSent(Reply reply, std::int64_t length, std::int64_t nextOffset) {
  if (!reply) {
    // The flag also silences other transport errors that arrive once the user has aborted.
    if (!isUploadCancelledByUser_ && !cancelled(reply.error())) {
      fail("amazonSegmentFileUploadError", reply.error().localizedDescription);
    }
    return;
  }
  if (reply->statusCode != 200) {
    fail("amazonSegmentFileUploadError", ZendeskTexts::statusText(reply->statusCode));
    return;
  }
  std::string etag = headerOf(*reply, "ETag");
  if (etag.empty()) {
    // Without it the part cannot be listed: stop here, a resume sends it again.
    fail("amazonSegmentFileUploadError", allHeaders(*reply));
    return;
  }
  etags_.push_back(std::move(etag));
  // A full segment means more may follow, even if only an empty one; a shorter one is the last.
  if (length >= segmentSize) uploadNextMultiPartSegment(nextOffset);
  else completeMultiPartUpload();
}

void AmazonUploader::completeMultiPartUpload() {
  std::string body = completeMultipartUploadBody(etags_);
  platform::URLRequest request;
  request.method = "POST";
  request.headers.emplace_back("Content-Type", "");
  // The digest must be taken before the body is moved into the request.
  std::string payload = StorageCrypto::hex(StorageCrypto::sha256(body));
  request.body = std::move(body);
  const std::string key = remotePath + fileName_;
  send(std::move(request), objectPath(key), "uploadId=" + percentEncoded(*uploadId_, PercentEncodingPart::QueryValue),
       std::move(payload), [this, key](Reply reply) {
         if (!reply) {
           if (!cancelled(reply.error())) fail("amazonFileUploadError", reply.error().localizedDescription);
           return;
         }
         // The store can refuse the completion inside a 200 reply.
         std::optional<std::string> refusal = storageReplyElementText(reply->body, "Code");
         // A "Code" element counts as failure whatever the status, and its text is preferred to
         // the status text. etags_ then stay in place.
         if (reply->statusCode != 200 || refusal) {
           fail("amazonFileUploadError", refusal ? *refusal : ZendeskTexts::statusText(reply->statusCode));
           return;
         }
         etags_.clear();
         if (delegate_->respondsTo("amazonFileUploadedSuccessfully")) {
           delegate_->amazonFileUploadedSuccessfully(objectURL(key), file_);
         }
       });
}

void AmazonUploader::abortFileUploadAtPath(const std::string& fileName, bool isUsingMultipartUpload) {
  if (!isUsingMultipartUpload) {
    if (task_) session_->cancel(*task_);
    return;
  }
  abortMultiPartUpload(fileName);
}

void AmazonUploader::abortMultiPartUpload(const std::string& fileName) {
  // The flag is set and the awaited offset dropped before the cancel, so a read finishing later
  // cannot start another segment.
  isUploadCancelledByUser_ = true;
  stopReadingAhead();
  if (task_) session_->cancel(*task_);
  if (!uploadId_) {
    // Nothing was started on the store yet.
    etags_.clear();
    platform::DispatchQueue::main().async([this, alive = std::weak_ptr<int>(lifetime_)] {
      if (!alive.expired() && delegate_->respondsTo("cancelMultipartUploadSuccessfully")) {
        delegate_->cancelMultipartUploadSuccessfully();
      }
    });
    return;
  }
  platform::URLRequest request;
  request.method = "DELETE";
  // This request takes over task_ while the cancelled one may still be ending; the id check in
  // send keeps that late completion from clearing it.
  send(std::move(request), objectPath(remotePath + fileName),
       "uploadId=" + percentEncoded(*uploadId_, PercentEncodingPart::QueryValue),
       StorageCrypto::hex(StorageCrypto::sha256({})), [this](Reply reply) {
         if (!reply) {
           fail("amazonFileUploadError", reply.error().localizedDescription);
           return;
         }
         // A successful DELETE may answer 204, with no content.
         if (reply->statusCode != 200 && reply->statusCode != 204) {
           fail("amazonFileUploadError", ZendeskTexts::statusText(reply->statusCode));
           return;
         }
         etags_.clear();
         if (delegate_->respondsTo("cancelMultipartUploadSuccessfully")) delegate_->cancelMultipartUploadSuccessfully();
       });
}

}  // namespace support
