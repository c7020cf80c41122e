-- Версия 17: ошибки обработки документов

update docs set srv_state = 12 where srv_state = 11 and utm_state = 3;;
update acts set srv_state = 12 where srv_state = 11 and utm_state = 3;;
