# PP-OCRv4's models, as scripts/deps fetched them into .cache/ocr-models, rewritten for OpenCV 4.6
# (third_party/ocr-models/rewrite_graphs.py) into the program folder's ocr/ and installed in
# share/velmora/ocr/ with their licences. Without them the scan reads with Tesseract.
set(VELMORA_OCR_SOURCE "${PROJECT_SOURCE_DIR}/.cache/ocr-models" CACHE PATH "PP-OCRv4's models as fetched")
set(ocr_inputs ${VELMORA_OCR_SOURCE}/ch_PP-OCRv4_det_infer.onnx ${VELMORA_OCR_SOURCE}/ch_PP-OCRv4_rec_infer.onnx
    ${VELMORA_OCR_SOURCE}/ppocr_keys_v1.txt)
set(ocr_dir ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/ocr)
set(ocr_outputs ${ocr_dir}/det.onnx ${ocr_dir}/rec.onnx ${ocr_dir}/rec.width ${ocr_dir}/keys.txt)
set(ocr_licences ${PROJECT_SOURCE_DIR}/third_party/ocr-models/LICENSE.ocr-models
    ${PROJECT_SOURCE_DIR}/third_party/ocr-models/LICENSE.PaddleOCR ${PROJECT_SOURCE_DIR}/third_party/ocr-models/README)
if(EXISTS ${VELMORA_OCR_SOURCE}/ch_PP-OCRv4_rec_infer.onnx)
    # Debian's python3-onnx belongs to Debian's python.
    find_program(VELMORA_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
    add_custom_command(OUTPUT ${ocr_outputs}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${ocr_dir}
        COMMAND ${VELMORA_PYTHON3} ${PROJECT_SOURCE_DIR}/third_party/ocr-models/rewrite_graphs.py
                ${VELMORA_OCR_SOURCE} ${ocr_dir}
        DEPENDS ${ocr_inputs} ${PROJECT_SOURCE_DIR}/third_party/ocr-models/rewrite_graphs.py
        COMMENT "PP-OCRv4's graphs rewritten for OpenCV's DNN")
    add_custom_target(ocr_models ALL DEPENDS ${ocr_outputs})
    add_dependencies(cardscan ocr_models)
    install(FILES ${ocr_outputs} ${ocr_licences} DESTINATION ${CMAKE_INSTALL_DATADIR}/velmora/ocr)
else()
    message(STATUS "No PP-OCRv4 models in ${VELMORA_OCR_SOURCE} (scripts/deps fetches them): the scan reads with Tesseract")
endif()
