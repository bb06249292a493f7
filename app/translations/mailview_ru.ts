<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>korvel::TAttachmentLog</name>
    <message>
        <source>"%1" can run as a program. Open it anyway?</source>
        <translation>«%1» может запуститься как программа. Всё равно открыть?</translation>
    </message>
    <message>
        <source>Could not open %1: no application is set up to open it.</source>
        <translation>Не удалось открыть %1: нет приложения, настроенного для таких файлов.</translation>
    </message>
    <message>
        <source>Could not show the folder %1: no file manager is set up.</source>
        <translation>Не удалось показать папку %1: не настроен файловый менеджер.</translation>
    </message>
    <message>
        <source>Could not replace %1.</source>
        <translation>Не удалось заменить %1.</translation>
    </message>
    <message>
        <source>Could not write %1: %2</source>
        <translation>Не удалось записать %1: %2</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Открыть</translation>
    </message>
    <message>
        <source>Show in folder</source>
        <translation>Показать в папке</translation>
    </message>
    <message>
        <source>Save a copy as...</source>
        <translation>Сохранить копию как...</translation>
    </message>
</context>
<context>
    <name>korvel::TBackgroundLoader</name>
    <message>
        <source>Unknown error</source>
        <translation>Неизвестная ошибка</translation>
    </message>
    <message>
        <source>message</source>
        <translation>письмо</translation>
    </message>
</context>
<context>
    <name>korvel::TFindBar</name>
    <message>
        <source>Find:</source>
        <translation>Найти:</translation>
    </message>
    <message>
        <source>Previous</source>
        <translation>Назад</translation>
    </message>
    <message>
        <source>Next</source>
        <translation>Далее</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Закрыть</translation>
    </message>
    <message>
        <source>No matches</source>
        <translation>Не найдено</translation>
    </message>
    <message>
        <source>%1 of %2</source>
        <translation>%1 из %2</translation>
    </message>
</context>
<context>
    <name>korvel::TForm1</name>
    <message>
        <source>From</source>
        <translation>От</translation>
    </message>
    <message>
        <source>To</source>
        <translation>Кому</translation>
    </message>
    <message>
        <source>Subject</source>
        <translation>Тема</translation>
    </message>
    <message>
        <source>Date</source>
        <translation>Дата</translation>
    </message>
    <message>
        <source>Cc</source>
        <translation>Копия</translation>
    </message>
    <message>
        <source>Reply-To</source>
        <translation>Ответ на</translation>
    </message>
    <message>
        <source>Organization</source>
        <translation>Организация</translation>
    </message>
    <message>
        <source>Open a mail folder or Maildir</source>
        <translation>Открыть папку писем или Maildir</translation>
    </message>
</context>
<context>
    <name>korvel::TInvitationCard</name>
    <message>
        <source>Cancelled</source>
        <translation>Отменено</translation>
    </message>
    <message>
        <source>Invitation</source>
        <translation>Приглашение</translation>
    </message>
    <message>
        <source>Reply to an invitation</source>
        <translation>Ответ на приглашение</translation>
    </message>
    <message>
        <source>New time proposed</source>
        <translation>Предложено другое время</translation>
    </message>
    <message>
        <source>Event</source>
        <translation>Событие</translation>
    </message>
    <message>
        <source>(no title)</source>
        <translation>(без названия)</translation>
    </message>
    <message>
        <source>When</source>
        <translation>Когда</translation>
    </message>
    <message>
        <source>Repeats</source>
        <translation>Повторяется</translation>
    </message>
    <message>
        <source>Except</source>
        <translation>Кроме</translation>
    </message>
    <message>
        <source>Where</source>
        <translation>Где</translation>
    </message>
    <message>
        <source>Organizer</source>
        <translation>Организатор</translation>
    </message>
    <message>
        <source>Attendees</source>
        <translation>Участники</translation>
    </message>
</context>
<context>
    <name>korvel::TLinkStatus</name>
    <message>
        <source>⚠ The text shows %1, the link leads to %2.</source>
        <translation>⚠ В тексте указан %1, а ссылка ведёт на %2.</translation>
    </message>
    <message>
        <source>The link's text shows %1, but the link leads to %2.</source>
        <translation>В тексте ссылки указан %1, но ведёт она на %2.</translation>
    </message>
    <message>
        <source>Open %1 anyway?</source>
        <translation>Всё равно открыть %1?</translation>
    </message>
    <message>
        <source>Open %1</source>
        <translation>Открыть %1</translation>
    </message>
</context>
<context>
    <name>korvel::TMailboxModel</name>
    <message>
        <source>Attachments</source>
        <translation>Вложения</translation>
    </message>
    <message>
        <source>Has attachments</source>
        <translation>Есть вложения</translation>
    </message>
    <message>
        <source>Date</source>
        <translation>Дата</translation>
    </message>
    <message>
        <source>From</source>
        <translation>От</translation>
    </message>
    <message>
        <source>Subject</source>
        <translation>Тема</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Размер</translation>
    </message>
    <message>
        <source>Folder</source>
        <translation>Папка</translation>
    </message>
</context>
<context>
    <name>korvel::TMailboxPane</name>
    <message>
        <source>Filter: sender, recipient, subject</source>
        <translation>Фильтр: отправитель, получатель, тема</translation>
    </message>
    <message>
        <source>Search text (Enter): words, "phrase", from: to: subject: attachment: before: after:</source>
        <translation>Поиск по тексту (Enter): слова, "фраза", from: to: subject: attachment: before: after:</translation>
    </message>
    <message>
        <source>Conversations</source>
        <translation>Беседы</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Остановить</translation>
    </message>
    <message>
        <source>Export .eml…</source>
        <translation>Экспорт .eml…</translation>
    </message>
    <message>
        <source>Save the selected messages as .eml files</source>
        <translation>Сохранить выбранные письма как файлы .eml</translation>
    </message>
    <message>
        <source>Export CSV…</source>
        <translation>Экспорт CSV…</translation>
    </message>
    <message>
        <source>Save the list, with the columns shown, as a CSV file</source>
        <translation>Сохранить список с показанными столбцами в файл CSV</translation>
    </message>
    <message>
        <source>Export messages into</source>
        <translation>Экспортировать письма в</translation>
    </message>
    <message>
        <source>Export the list</source>
        <translation>Экспорт списка</translation>
    </message>
    <message>
        <source>CSV files (*.csv)</source>
        <translation>Файлы CSV (*.csv)</translation>
    </message>
    <message numerus="yes">
        <source>Indexing… %Ln message(s)</source>
        <translation>
            <numerusform>Индексирование… %Ln письмо</numerusform>
            <numerusform>Индексирование… %Ln письма</numerusform>
            <numerusform>Индексирование… %Ln писем</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%Ln message(s)</source>
        <translation>
            <numerusform>%Ln письмо</numerusform>
            <numerusform>%Ln письма</numerusform>
            <numerusform>%Ln писем</numerusform>
        </translation>
    </message>
    <message>
        <source>search: %1</source>
        <translation>поиск: %1</translation>
    </message>
    <message>
        <source>the search runs when indexing ends</source>
        <translation>поиск начнётся после индексирования</translation>
    </message>
    <message>
        <source>%1 found so far</source>
        <translation>пока найдено: %1</translation>
    </message>
    <message>
        <source>%1 found</source>
        <translation>найдено: %1</translation>
    </message>
    <message>
        <source>%1 shown</source>
        <translation>показано: %1</translation>
    </message>
    <message>
        <source>Folder</source>
        <translation>Папка</translation>
    </message>
    <message>
        <source>Messages</source>
        <translation>Писем</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Пароль</translation>
    </message>
    <message>
        <source>That is not the password of %1. Password:</source>
        <translation>Это не пароль архива %1. Пароль:</translation>
    </message>
    <message>
        <source>%1 is protected by a password. Password:</source>
        <translation>Архив %1 защищён паролем. Пароль:</translation>
    </message>
    <message>
        <source>All folders</source>
        <translation>Все папки</translation>
    </message>
    <message>
        <source>(no name)</source>
        <translation>(без имени)</translation>
    </message>
    <message>
        <source>Select the messages to export first.</source>
        <translation>Сначала выберите письма для экспорта.</translation>
    </message>
    <message>
        <source>Attachments</source>
        <translation>Вложения</translation>
    </message>
    <message>
        <source>yes</source>
        <translation>да</translation>
    </message>
</context>
<context>
    <name>korvel::TPrinting</name>
    <message>
        <source>Print / PDF</source>
        <translation>Печать / PDF</translation>
    </message>
    <message>
        <source>Print...</source>
        <translation>Печать...</translation>
    </message>
    <message>
        <source>Export PDF...</source>
        <translation>Экспорт в PDF...</translation>
    </message>
    <message>
        <source>PDF (*.pdf)</source>
        <translation>Документы PDF (*.pdf)</translation>
    </message>
    <message>
        <source>Could not write the PDF file %1.</source>
        <translation>Не удалось записать файл PDF %1.</translation>
    </message>
    <message>
        <source>Printing failed: the printer did not take the document.</source>
        <translation>Печать не удалась: принтер не принял документ.</translation>
    </message>
</context>
<context>
    <name>korvel::TRecentFiles</name>
    <message>
        <source>Recent files</source>
        <translation>Недавние файлы</translation>
    </message>
    <message>
        <source>(none)</source>
        <translation>(нет)</translation>
    </message>
</context>
<context>
    <name>korvel::TRemoteNotice</name>
    <message>
        <source>Show remote content</source>
        <translation>Показать внешнее содержимое</translation>
    </message>
    <message>
        <source>Remote content blocked: %1 from %2</source>
        <translation>Внешнее содержимое заблокировано: %1 с %2</translation>
    </message>
    <message numerus="yes">
        <source>%n request(s)</source>
        <translation>
            <numerusform>%n запрос</numerusform>
            <numerusform>%n запроса</numerusform>
            <numerusform>%n запросов</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n host(s)</source>
        <translation>
            <numerusform>%n узла</numerusform>
            <numerusform>%n узлов</numerusform>
            <numerusform>%n узлов</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>korvel::TRendererNotice</name>
    <message>
        <source>Load the HTML again</source>
        <translation>Загрузить HTML снова</translation>
    </message>
    <message>
        <source>its renderer crashed (exit code %1).</source>
        <translation>процесс отрисовки аварийно завершился (код %1).</translation>
    </message>
    <message>
        <source>its renderer was killed (signal or code %1).</source>
        <translation>процесс отрисовки был убит (сигнал или код %1).</translation>
    </message>
    <message>
        <source>its renderer ended abnormally (exit code %1).</source>
        <translation>процесс отрисовки завершился с ошибкой (код %1).</translation>
    </message>
    <message>
        <source>The HTML view stopped: %1 The message's text is shown below.</source>
        <translation>Просмотр HTML остановился: %1 Текст письма показан ниже.</translation>
    </message>
</context>
<context>
    <name>korvel::TSecurityLine</name>
    <message>
        <source>Details</source>
        <translation>Подробности</translation>
    </message>
    <message>
        <source>Encrypted (%1), decrypted</source>
        <translation>Зашифровано (%1), расшифровано</translation>
    </message>
    <message>
        <source>Signed (%1): valid</source>
        <translation>Подписано (%1): подпись верна</translation>
    </message>
    <message>
        <source>Signed (%1): INVALID, content changed</source>
        <translation>Подписано (%1): ПОДПИСЬ НЕВЕРНА, содержимое изменено</translation>
    </message>
    <message>
        <source>Signed (%1): not trusted</source>
        <translation>Подписано (%1): нет доверия</translation>
    </message>
    <message>
        <source>Signed (%1): key expired</source>
        <translation>Подписано (%1): срок ключа истёк</translation>
    </message>
    <message>
        <source>Signed (%1): unknown key</source>
        <translation>Подписано (%1): неизвестный ключ</translation>
    </message>
    <message>
        <source>Signed (%1): signer is not the sender</source>
        <translation>Подписано (%1): подписал не отправитель</translation>
    </message>
    <message>
        <source>Signed (%1): not checked, error</source>
        <translation>Подписано (%1): не проверено, ошибка</translation>
    </message>
    <message>
        <source> (part %1)</source>
        <translation> (часть %1)</translation>
    </message>
    <message>
        <source>; other text not covered</source>
        <translation>; остальной текст не защищён</translation>
    </message>
    <message>
        <source>Covers: %1</source>
        <translation>Охватывает: %1</translation>
    </message>
    <message>
        <source>the whole message</source>
        <translation>всё письмо</translation>
    </message>
    <message>
        <source>part %1</source>
        <translation>часть %1</translation>
    </message>
    <message>
        <source>Not covered by any signature or encryption: part %1</source>
        <translation>Не защищено подписью или шифрованием: часть %1</translation>
    </message>
    <message>
        <source>Signature and encryption</source>
        <translation>Подпись и шифрование</translation>
    </message>
</context>
<context>
    <name>korvel::TSourceDialog</name>
    <message>
        <source>Source — %1</source>
        <translation>Исходный текст — %1</translation>
    </message>
</context>
<context>
    <name>korvel::TWarningsDialog</name>
    <message numerus="yes">
        <source>%n warning(s)</source>
        <translation>
            <numerusform>%n предупреждение</numerusform>
            <numerusform>%n предупреждения</numerusform>
            <numerusform>%n предупреждений</numerusform>
        </translation>
    </message>
    <message>
        <source>Code</source>
        <translation>Код</translation>
    </message>
    <message>
        <source>Part</source>
        <translation>Часть</translation>
    </message>
    <message>
        <source>Line</source>
        <translation>Строка</translation>
    </message>
    <message>
        <source>Text</source>
        <translation>Текст</translation>
    </message>
    <message>
        <source>Warnings — %1</source>
        <translation>Предупреждения — %1</translation>
    </message>
    <message>
        <source>A header line that is no field; set aside.</source>
        <translation>Строка заголовка, не являющаяся полем; отложена.</translation>
    </message>
    <message>
        <source>A multipart part without a boundary.</source>
        <translation>Составная часть без границы (boundary).</translation>
    </message>
    <message>
        <source>A multipart part that ends without its closing delimiter.</source>
        <translation>Составная часть заканчивается без закрывающего разделителя.</translation>
    </message>
    <message>
        <source>A multipart part whose boundary never occurs.</source>
        <translation>Граница составной части нигде не встречается.</translation>
    </message>
    <message>
        <source>Parts nested deeper than other mail readers follow.</source>
        <translation>Части вложены глубже, чем читают другие почтовые программы.</translation>
    </message>
    <message>
        <source>A character set that no table knows; read as ISO-8859-1.</source>
        <translation>Неизвестная кодировка; текст прочитан как ISO-8859-1.</translation>
    </message>
    <message>
        <source>A transfer encoding that is not known; the body is shown as sent.</source>
        <translation>Неизвестное кодирование передачи; тело показано как есть.</translation>
    </message>
    <message>
        <source>Base64 text whose last group is incomplete.</source>
        <translation>Текст Base64 с неполной последней группой.</translation>
    </message>
    <message>
        <source>A NUL byte inside a text part.</source>
        <translation>Байт NUL внутри текстовой части.</translation>
    </message>
    <message>
        <source>A signed, encrypted or wrapped part that could not be read.</source>
        <translation>Подписанную, зашифрованную или вложенную часть не удалось прочитать.</translation>
    </message>
    <message>
        <source>A header line of only blanks or control bytes; skipped.</source>
        <translation>Строка заголовка только из пробелов или управляющих байтов; пропущена.</translation>
    </message>
    <message>
        <source>Two delimiter lines in a row; no part between them.</source>
        <translation>Два разделителя подряд; части между ними нет.</translation>
    </message>
    <message>
        <source>No header at all, and binary content: this may not be mail.</source>
        <translation>Заголовка нет, содержимое двоичное: возможно, это не письмо.</translation>
    </message>
</context>
</TS>
